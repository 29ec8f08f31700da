/*
 * Shows one message modally and returns how it ended. Show keeps the dialog on its stack while
 * ShowModal runs; Notify fills in the controls on windowinit, and a button click passes its result
 * to Close.
 */
#include "app/window/dlg_warning.h"

#include "ui/embedded_resources.h"

DlgWarning::DlgWarning(std::string message_text, bool show_cancel)
    : showCancel(show_cancel), message(std::move(message_text)) {}

ui::UINT DlgWarning::Show(ui::HWND owner, const std::string& message, bool show_cancel) {
  DlgWarning dialog(message, show_cancel);
  if (dialog.Create(owner, Translate(kWarningTitle), kStyle, 0, 0, 0, 600, 400) == 0) return 0;
  dialog.SetIcon(ui::kIconResource);
  dialog.CenterWindow();
  return dialog.ShowModal();
}

void DlgWarning::Notify(ui::TNotifyUI& msg) {
  WindowImplBase::Notify(msg);
  if (msg.sType == "windowinit") {
    if (!showCancel) {
      if (ui::CControlUI* cancel = FindControl("btnCancel")) cancel->SetVisible(false);
    }
    if (ui::CControlUI* label = FindControl("lblMsg")) label->SetText(message);
    return;
  }
  // The close button gives the same result as cancel, so a caller testing for WARN_RESULT_OK
  // treats both as a no.
  if (msg.sType != "click" || msg.pSender == nullptr) return;
  const std::string& name = msg.pSender->GetName();
  if (name == "btnOK") {
    Close(WARN_RESULT_OK);
  } else if (name == "btnCancel" || name == "btnClose") {
    Close(WARN_RESULT_CANCEL);
  }
}

bool DlgWarning::ResponseDefaultKeyEvent(ui::WPARAM virtual_key) {
  (void)virtual_key;
  return false;
}
