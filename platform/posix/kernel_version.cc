/*
 * Reads the kernel version from the front of uname's release string. Each helper drops what it has
 * read from the view, so the order of the calls spells out the expected form: "6.8.0-45-generic"
 * gives 6, 8 and 0. The outputs are written only once the first two numbers are found.
 */
#include <sys/utsname.h>

#include <charconv>
#include <cstring>
#include <string_view>

#include "platform/kernel_version.h"

namespace platform {
namespace {

// Reads a decimal number at the front of `text` and drops it; false when none.
bool TakeNumber(std::string_view* text, int* value) {
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), *value);
  if (ec != std::errc() || end == text->data()) return false;
  text->remove_prefix(static_cast<size_t>(end - text->data()));
  return true;
}

bool TakeDot(std::string_view* text) {
  if (text->empty() || text->front() != '.') return false;
  text->remove_prefix(1);
  return true;
}

}  // namespace

bool QueryKernelVersion(int* major, int* minor, int* build, uint32_t* product_type) {
  struct utsname info {};
  if (::uname(&info) != 0) return false;
  std::string_view release(info.release, ::strnlen(info.release, sizeof(info.release)));
  int a = 0, b = 0, c = 0;
  if (!TakeNumber(&release, &a) || !TakeDot(&release) || !TakeNumber(&release, &b)) return false;
  // The third number is optional: "6.8-rc1" leaves c at 0.
  if (TakeDot(&release)) TakeNumber(&release, &c);
  *major = a;
  *minor = b;
  *build = c;
  *product_type = 0;
  return true;
}

}  // namespace platform
