#pragma once

#include <string>

#include "common/translation.h"
#include "ui/window_impl_base.h"

inline constexpr ui::UINT WARN_RESULT_OK = 2222;
inline constexpr ui::UINT WARN_RESULT_CANCEL = 3333;
// The dialog's title, through Translate().
inline constexpr char kWarningTitle[] = PELORA_TR_NOOP("在线安装工具");

// The installer's modal message window: a fixed text, OK and optionally a
// cancel button. Results: WARN_RESULT_OK, WARN_RESULT_CANCEL (cancel or the
// close button), 0 when the dialog ended another way.
class DlgWarning : public ui::WindowImplBase {
 public:
  static constexpr ui::UINT kStyle = 0x96C80000;  // popup window, dialog frame, visible, clipping

  DlgWarning(std::string message, bool showCancel);

  // The sequence every caller uses: a child of owner titled "在线安装工具"
  // (in the user's language), given icon 103, centred over its owner and run
  // modally. `message` is shown as given. 0 when the window cannot be created
  // (nothing is shown then).
  static ui::UINT Show(ui::HWND owner, const std::string& message, bool showCancel);

  std::string GetWindowClassName() const override { return "DlgWarnC3789B9BC0"; }
  std::string GetSkinFile() const override { return "warn.xml"; }
  void Notify(ui::TNotifyUI& msg) override;

 protected:
  // Enter and Escape do nothing here: only the buttons end the dialog.
  bool ResponseDefaultKeyEvent(ui::WPARAM virtual_key) override;

 private:
  bool showCancel;
  std::string message;
};
