// A bare WebKitGTK window: the plainest program that shows one page, the benchmark's yardstick.
// Usage: bare_window URL [CERTIFICATE HOST...]  (trusts the certificate for those hosts only)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

// A certificate that cannot be loaded is reported but does not stop the program; the page is then
// loaded without the exception.
static void trust_certificate(WebKitWebContext* context, const char* file, char** hosts, int count)
{
    GError* error = NULL;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(file, &error);
    if (!certificate) {
        g_printerr("cannot load %s: %s\n", file, error->message);
        g_error_free(error);
        return;
    }
    for (int index = 0; index < count; ++index)
        webkit_web_context_allow_tls_certificate_for_host(context, certificate, hosts[index]);
    g_object_unref(certificate);
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        g_printerr("usage: %s URL [CERTIFICATE HOST...]\n", argv[0]);
        return 64;
    }
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_get_default();
    // Needs a certificate and at least one host: with URL, CERTIFICATE and two hosts argc is 5, so
    // two hosts are passed on from argv[3]. A certificate without a host is ignored. This comes
    // before the load so that the first request is covered.
    if (argc > 3)
        trust_certificate(context, argv[2], argv + 3, argc - 3);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    // Closing the window ends gtk_main; without this the process would keep running with no
    // window.
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
