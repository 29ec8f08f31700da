#include "common/translation.h"

// A build without message catalogs: every text is its Chinese original, the
// msgid itself.

void InitTranslation() {}

const char* Translate(const char* text) {
  return text;
}

std::string Translate(const std::string& text) {
  return text;
}
