#pragma once

#include <string>

// The gettext domain of every text the user sees; its catalogs are
// <locale folder>/<language>/LC_MESSAGES/pelora-installer.mo.
inline constexpr char kTextDomain[] = "pelora-installer";

// Marks a literal as a catalog text where it is defined (xgettext collects
// it); Translate() turns it into the user's language where it is shown.
#define PELORA_TR_NOOP(text) text

// Takes the message language from the environment by gettext's rules
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) and reads the catalogs from
// share/locale beside the program's folder (build/share/locale for
// build/bin, /usr/share/locale for /usr/bin). Until it has run, Translate
// returns its text unchanged.
void InitTranslation();

// The catalog's text for `text` (the Chinese original, which is the msgid),
// or `text` itself when there is no catalog for the user's language.
const char* Translate(const char* text) __attribute__((format_arg(1)));
std::string Translate(const std::string& text);
