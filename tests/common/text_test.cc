#include "common/text.h"

#include <gtest/gtest.h>

TEST(TextTest, RoundTripsEveryPlane) {
  const std::string utf8 = "Pelora 动态壁纸 \xF0\x9F\x8E\xA8 é";
  std::wstring wide = Utf8ToWide(utf8);
  ASSERT_FALSE(wide.empty());
  EXPECT_EQ(wide, L"Pelora \u52A8\u6001\u58C1\u7EB8 \U0001F3A8 \u00E9");
  EXPECT_EQ(WideToUtf8(wide), utf8);
  EXPECT_EQ(WideToUtf8(L""), "");
  EXPECT_EQ(Utf8ToWide(""), L"");
}

TEST(TextTest, InvalidInputGivesEmptyResult) {
  const char* bad[] = {
      "\xC3",              // truncated two-byte sequence
      "abc\x80",           // lone continuation byte
      "\xC0\xAF",          // overlong '/'
      "\xED\xA0\x80",      // encoded surrogate
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xFF",
  };
  for (const char* text : bad) EXPECT_EQ(Utf8ToWide(text), L"") << text;
  std::wstring surrogate(1, static_cast<wchar_t>(0xD800));
  EXPECT_EQ(WideToUtf8(surrogate), "");
}
