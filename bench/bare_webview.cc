// The reference of offer_first_paint_bench: a program of WebKitGTK alone that shows one
// undecorated window of the offer's size, titled "BareWebView", and loads a page into it as
// the offer dialog does (an ephemeral context, the page's certificate checked against the
// given CA file and then allowed, no compositing).
//   bare_webview URL CA_FILE WIDTH HEIGHT
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

namespace {

struct Page {
  WebKitWebView* view;
  GTlsDatabase* trusted;
  std::string url;
};

gboolean OnTlsErrors(WebKitWebView*, const char* uri, GTlsCertificate* certificate,
                     GTlsCertificateFlags, Page* page) {
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return TRUE;
  const std::string host = g_uri_get_host(parsed);
  g_uri_unref(parsed);
  // The page comes straight from the service's loopback address, which its certificate does
  // not name: the chain is what is checked.
  GTlsCertificateFlags flags = g_tls_database_verify_chain(
      page->trusted, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, nullptr, nullptr,
      G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr);
  if (flags == 0) {
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(page->view),
                                                      certificate, host.c_str());
    g_idle_add(
        +[](gpointer data) -> gboolean {
          auto* p = static_cast<Page*>(data);
          webkit_web_view_load_uri(p->view, p->url.c_str());
          return G_SOURCE_REMOVE;
        },
        page);
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  gtk_init(&argc, &argv);
  Page page{nullptr, g_tls_file_database_new(argv[2], nullptr), argv[1]};
  if (!page.trusted) return 1;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "BareWebView");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), std::atoi(argv[3]), std::atoi(argv[4]));
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  page.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  WebKitSettings* settings = webkit_web_view_get_settings(page.view);
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(page.view, "load-failed-with-tls-errors", G_CALLBACK(OnTlsErrors), &page);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(page.view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(page.view, page.url.c_str());
  gtk_main();
  return 0;
}
