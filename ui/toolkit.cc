/*
 * Holds the process's one backend and routes the toolkit's free functions to it or to the message
 * dispatcher. Posted messages go into the dispatcher's queue, while SendMessage looks the window
 * up and calls it directly. Without a backend the functions fall back to a neutral result: the
 * loop returns 0, decoding gives null and a font family comes back unchanged.
 */
#include "ui/toolkit.h"

#include "ui/canvas.h"
#include "ui/embedded_resources.h"
#include "ui/folder_browser.h"
#include "ui/message_dispatcher.h"
#include "ui/paint_manager.h"
#include "ui/window_wnd.h"

namespace ui {
namespace {

std::unique_ptr<Backend>& CurrentBackend() {
  static std::unique_ptr<Backend> backend;
  return backend;
}

}  // namespace

void Toolkit::SetBackend(std::unique_ptr<Backend> backend) {
  // The dispatcher holds a plain pointer, so it lets go of the old backend before the next line
  // destroys it.
  MessageDispatcher::Instance().SetBackend(nullptr);
  CurrentBackend() = std::move(backend);
  MessageDispatcher::Instance().SetBackend(CurrentBackend().get());
}

Backend* Toolkit::GetBackend() {
  return CurrentBackend().get();
}

bool Toolkit::LoadEmbeddedSkin() {
  return CPaintManagerUI::SetResourceZip(FindEmbeddedResource(kSkinZipResource));
}

int Toolkit::MessageLoop() {
  Backend* backend = GetBackend();
  if (backend == nullptr) return 0;
  MessageDispatcher& dispatcher = MessageDispatcher::Instance();
  backend->RunUntil([&dispatcher] { return dispatcher.QuitRequested(); });
  const int code = dispatcher.QuitCode();
  // Clears the request after its code is read; otherwise a later MessageLoop would find the quit
  // still pending.
  dispatcher.ResetQuit();
  return code;
}

void Toolkit::PumpPending() {
  if (Backend* backend = GetBackend()) backend->PumpPending();
}

void Toolkit::Term() {
  SetBackend(nullptr);
}

bool PostMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  return MessageDispatcher::Instance().Post(hwnd, msg, wparam, lparam);
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  CWindowWnd* window = MessageDispatcher::Instance().Lookup(hwnd);
  // A handle whose window is no longer found yields 0, the same as a window that answers 0.
  return window != nullptr ? window->SendMessage(msg, wparam, lparam) : 0;
}

bool IsWindow(HWND hwnd) {
  return MessageDispatcher::Instance().IsWindow(hwnd);
}

void PostQuitMessage(int exit_code) {
  MessageDispatcher::Instance().PostQuit(exit_code);
}

std::unique_ptr<SkinImage> DecodeSkinImage(std::string_view png) {
  Backend* backend = Toolkit::GetBackend();
  return backend ? backend->DecodeImage(png) : nullptr;
}

std::string ResolveFontFamily(std::string_view family) {
  Backend* backend = Toolkit::GetBackend();
  return backend ? backend->ResolveFontFamily(family) : std::string(family);
}

bool ChooseFolder(CWindowWnd& owner, const std::string& title, const std::string& start,
                  std::string* folder) {
  Backend* backend = Toolkit::GetBackend();
  return backend != nullptr && backend->ChooseFolder(owner, title, start, folder);
}

}  // namespace ui
