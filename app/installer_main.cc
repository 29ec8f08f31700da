#include "app/installer_main.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "app/channel.h"
#include "app/command_line_parser.h"
#include "app/elevated_helper.h"
#include "app/elevated_session.h"
#include "app/folder_rules.h"
#include "app/release_settings.h"
#include "app/silent_installer.h"
#include "common/debug_log.h"
#include "common/translation.h"
#include "engine/global_init.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/elevation.h"
#include "platform/private_runtime_folder.h"
#include "platform/signal_watcher.h"
#include "platform/single_instance.h"
#include "telemetry/api_base.h"
#include "telemetry/client_identifier.h"
#include "telemetry/statistics.h"

namespace {

int RunSilent(const CommandLineParser& command_line) {
  SilentInstaller installer;
  platform::SignalWatcher watcher([&installer](int) { installer.Cancel(); });
  return installer.Run(command_line.Get("dir"));
}

// A build without the window says how to install without one.
bool SetUpWindow(const WindowFrontEnd& window) {
  if (window.setUp != nullptr) return window.setUp();
  platform::AttachParentConsole();
  platform::WriteText(stderr,
                      "pelora-installer: this build has no window; install with -silent "
                      "[-dir:<folder>] (see -help)\n");
  return false;
}

}  // namespace

std::string InstallerUsage() {
  std::string usage =
      "usage: pelora-installer [-silent [-dir:<folder>]] [-help] [-version]\n"
      "Installs Pelora: asks the release service for the newest package of this\n"
      "program's channel, downloads and verifies it, and starts its setup.\n"
      "  -silent         install without a window; progress on stderr\n"
      "  -dir:<folder>   install folder for -silent, the window's first folder otherwise\n"
      "                  (quote it when it holds spaces: -dir:\"/my apps/\");\n"
      "                  default ~/.local/share/Programs/Pelora/ (on Windows\n"
      "                  %LOCALAPPDATA%\\Programs\\Pelora\\)\n"
      "  -runasadmin     marks the copy the installer starts as the administrator\n"
      "  -help, --help   this text\n"
      "  -version, --version  the installer's version\n"
      "Switches may start with '-' or '/' and are read in any letter case.\n"
      "Exit status of -silent: 0 setup started, 2 folder refused, 3 lookup failed,\n"
      "4 download failed, 5 setup did not start, 6 canceled (SIGINT, SIGTERM or\n"
      "Ctrl-C; running again resumes the download). Without -silent: 1 when no\n"
      "window could open (no display; a Windows build without its window).\n"
      "Environment: PELORA_API_BASE (release service), PELORA_CA_BUNDLE (CA file to\n"
      "trust), PELORA_PACKAGE_KEY (PEM file of the release signing key; only a build\n"
      "without one built in reads it), PELORA_DEBUG=1 (diagnostics on stderr). The\n"
      "copy started as the administrator (-runasadmin) reads none of them.\n";
  // A package built without the maker's key must never pass for a release.
  if (*BuildNote() != '\0') {
    usage += std::string("This is an ") + BuildNote() +
             ": it checks a package's digest but no release signature. Not for publishing.\n";
  }
  return usage;
}

int RunInstaller(int argc, const char* const* argv, const WindowFrontEnd& window) {
  // The texts of the windows and of silent mode in the user's language; the
  // Chinese originals when no catalog matches.
  InitTranslation();
  CommandLineParser command_line;
  std::string line = platform::ProcessCommandLine(argc, argv);
  if (!line.empty()) command_line.Parse(line);
  const bool silent = command_line.Has("silent");
  const bool help = command_line.Has("help") || command_line.Has("-help");
  const bool version = command_line.Has("version") || command_line.Has("-version");
  // A GUI program on Windows: what silent mode, -help and -version print
  // goes to the console it was started from. Neither needs a display.
  if (silent || help || version) platform::AttachParentConsole();
  if (help) {
    platform::WriteText(stdout, InstallerUsage());
    return 0;
  }
  if (version) {
    // A test package says so here too.
    const std::string note = *BuildNote() != '\0' ? std::string(" (") + BuildNote() + ")" : "";
    platform::WriteText(stdout, "pelora-installer " + InstallerVersion() + note + "\n");
    return 0;
  }

  const bool elevated = command_line.Has("runasadmin");
  // On Linux the administrator's copy never draws: the user's display and its
  // settings are the user's. It is a helper the user's window drives over the
  // hand-over channel, or, started by hand, a silent run.
  const bool headless = elevated && platform::ElevatedCopyRunsHeadless();
  // pkexec cleared the environment; the copy that started this one hands the
  // session's language and proxies over (before any thread exists).
  const bool handoff = elevated && command_line.Has(kHandoffSwitch);
  platform::HandoffChannel helper_channel;
  if (handoff && headless && !silent) helper_channel = platform::TakeHandoffChannel();
  if (handoff && !platform::ReceiveHandoff(IsHandedOverVariable)) {
    DebugLogA("The elevated start's hand-over did not arrive\n");
  }
  // The administrator's copy takes no setting of the user's and uses no folder
  // of the user's; its own runtime folder goes with it.
  platform::PrivateRuntimeFolder runtime;
  if (elevated) {
    int error = 0;
    if (!runtime.Create(&error)) DebugLogA("No private runtime folder: %d\n", error);
    PrepareElevatedSession(runtime.path());
  }

  platform::SingleInstance instance(kInstanceName);
  // A later instance finds the first one's window by its class and title.
  instance.SetWindowIdentity(kMainWindowClass, Translate(kMainWindowTitle));
  if (!elevated && !instance.IsFirstInstance()) {
    bool answered = instance.AskFirstToComeForward();
    DebugLogA("Another instance runs; asked it to come forward: %s\n", answered ? "yes" : "no");
    return 0;
  }

  quern::GlobalInit();
  // The toolkit comes before the identifier and report 23: a run that cannot
  // show its window reports nothing and fails.
  if (!silent && !headless && !SetUpWindow(window)) {
    quern::GlobalUnInit();
    return kNoWindowExit;
  }
  std::string device_id = GetClientIdentifier();
  std::string channel = ChannelFromFileName();
  if (channel.empty()) channel = "master";
  Statistics& statistics = Statistics::Instance();
  statistics.channel = channel;
  statistics.deviceId = device_id;
  // Before the first report: a build that sends none never makes one.
  statistics.SetReportsEnabled(ReportsBuiltIn());
  Json::Value startup(Json::objectValue);
  startup["action"] = BEHAVIOR_STARTUP;
  statistics.ReportBehavior(startup);

  int status;
  if (headless && helper_channel.valid()) {
    // The window waits for this before it shows the helper's progress.
    helper_channel.SendLine("ready");
    status = RunElevatedHelper(command_line.Get("dir"), std::move(helper_channel));
  } else if (silent || headless) {
    status = RunSilent(command_line);
  } else {
    StartupContext context{command_line, instance, channel, device_id};
    context.folder = command_line.Get("dir");
    context.signalReady = handoff;
    status = window.run(context);
  }

  // Reports sent moments ago are given a bounded time; libcurl's global state
  // is released only when none is still running. Releasing the ended reports'
  // clients joins their worker threads first.
  if (statistics.FinishReports()) {
    statistics.clients.clear();
    quern::GlobalUnInit();
  }
  return status;
}
