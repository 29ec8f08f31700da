#include <gio/gio.h>

#include <memory>
#include <string>

#include "platform/system_proxy/system_proxy.h"

namespace platform {

namespace {

struct Lookup {
  GMainLoop* loop = nullptr;
  gchar** proxies = nullptr;
  bool finished = false;
};

void OnLookedUp(GObject* source, GAsyncResult* result, gpointer data) {
  auto* lookup = static_cast<Lookup*>(data);
  GError* error = nullptr;
  lookup->proxies = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, &error);
  if (error != nullptr) g_error_free(error);
  lookup->finished = true;
  g_main_loop_quit(lookup->loop);
}

gboolean OnTimeout(gpointer data) {
  auto* lookup = static_cast<Lookup*>(data);
  g_main_loop_quit(lookup->loop);
  return G_SOURCE_REMOVE;
}

// GIO's answer "http://host:port" or "direct://" as a libcurl proxy string;
// false for a kind libcurl cannot speak.
bool ToRoute(const std::string& proxy, std::string* route) {
  if (proxy == "direct://") {
    route->clear();
    return true;
  }
  static const char* const k_spoken[] = {"http://",    "https://",  "socks4://",
                                         "socks4a://", "socks5://", "socks5h://"};
  for (const char* scheme : k_spoken) {
    if (proxy.rfind(scheme, 0) == 0) {
      *route = proxy;
      return true;
    }
  }
  // GIO's plain "socks://" means version 5, as the desktops' settings do.
  if (proxy.rfind("socks://", 0) == 0) {
    *route = "socks5://" + proxy.substr(8);
    return true;
  }
  return false;
}

std::string DescribeResolver(GProxyResolver* resolver) {
  const char* type = G_OBJECT_TYPE_NAME(resolver);
  const std::string name = type != nullptr ? type : "";
  if (name.find("Gnome") != std::string::npos) return "GNOME proxy settings";
  if (name.find("libproxy") != std::string::npos) return "libproxy (desktop settings, PAC)";
  return "GIO proxy resolver " + name;
}

}  // namespace

SystemProxyAnswer SystemProxiesFor(const std::string& url, int timeout_ms) {
  SystemProxyAnswer answer;
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  if (resolver == nullptr || !g_proxy_resolver_is_supported(resolver)) return answer;

  // A private context: this runs on worker threads, never on the window's loop.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  // On a time-out the lookup may still be running in a thread of GIO's, which
  // cancelling does not interrupt: its state is then left to it (never freed,
  // never touched again, since nobody runs this context any more).
  auto* lookup = new Lookup;
  lookup->loop = g_main_loop_new(context, FALSE);
  GCancellable* cancellable = g_cancellable_new();
  g_proxy_resolver_lookup_async(resolver, url.c_str(), cancellable, OnLookedUp, lookup);
  GSource* timer = g_timeout_source_new(static_cast<guint>(timeout_ms > 0 ? timeout_ms : 1));
  g_source_set_callback(timer, OnTimeout, lookup, nullptr);
  g_source_attach(timer, context);
  g_main_loop_run(lookup->loop);
  g_source_destroy(timer);
  g_source_unref(timer);
  g_main_context_pop_thread_default(context);
  if (!lookup->finished) {
    g_cancellable_cancel(cancellable);
    g_main_context_unref(context);
    return answer;
  }
  g_object_unref(cancellable);
  g_main_loop_unref(lookup->loop);
  g_main_context_unref(context);
  std::unique_ptr<Lookup> done(lookup);

  if (done->proxies == nullptr) return answer;
  for (gchar** proxy = done->proxies; *proxy != nullptr; ++proxy) {
    std::string route;
    if (ToRoute(*proxy, &route)) answer.routes.push_back(std::move(route));
  }
  g_strfreev(done->proxies);
  // "direct" alone is what every resolver says when nothing is set.
  if (answer.routes.size() == 1 && answer.routes[0].empty()) answer.routes.clear();
  if (!answer.routes.empty()) answer.source = DescribeResolver(resolver);
  return answer;
}

}  // namespace platform
