// Start-up tracer, loaded with LD_PRELOAD into a contender and every process it starts.
//
// It stamps the calls that mark the stages of a start on CLOCK_MONOTONIC (the clock of the
// benchmark's own time.monotonic()) and appends one line per stamp to the file named by
// STARTUP_TRACE:  <nanoseconds> <pid> <stage> [detail]
// Each line is one write() to a file opened with O_APPEND, so the lines of several processes
// never mix. Every wrapper hands the call on unchanged; the tracer only watches.
//
// The program loads GTK and WebKitGTK with dlopen(RTLD_LOCAL), so their symbols are not in the
// global scope that RTLD_NEXT searches; the real function is then taken from the loaded library.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

// The GObject functions the g_object_new wrapper hands on to, declared as GObject has them.
void* g_object_new_valist(unsigned long type, const char* first_property, va_list properties);
const char* g_type_name(unsigned long type);

static int trace_fd = -1;

static void stamp(const char* stage, const char* detail)
{
    if (trace_fd < 0)
        return;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[512];
    int length = snprintf(line, sizeof line, "%lld %d %s %s\n",
                          (long long)now.tv_sec * 1000000000LL + now.tv_nsec, (int)getpid(), stage,
                          detail ? detail : "-");
    if (length > (int)sizeof line - 1) {
        length = (int)sizeof line - 1;
        line[length - 1] = '\n';
    }
    if (length > 0)
        (void)!write(trace_fd, line, (size_t)length);
}

static const char* base_name(const char* path)
{
    if (!path)
        return "-";
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

__attribute__((constructor)) static void trace_start(void)
{
    const char* path = getenv("STARTUP_TRACE");
    if (!path || !*path)
        return;
    trace_fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    char exe[4096];
    ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[length > 0 ? length : 0] = '\0';
    // All libraries the executable names are loaded and relocated by now.
    stamp("linked", base_name(exe));
}

// The system's dlsym: this tracer wraps dlsym too (below), and its own look-ups must not meet
// that wrapper.
static void* base_dlsym(void* handle, const char* name)
{
    static void* (*system_dlsym)(void*, const char*);
    if (!system_dlsym)
        system_dlsym = (void* (*)(void*, const char*))dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34");
    if (!system_dlsym)
        system_dlsym = (void* (*)(void*, const char*))dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.2.5");
    return system_dlsym(handle, name);
}

// The real function: the next definition in the global scope, or else the one in the first of
// the named libraries that is already loaded.
static void* real(const char* name, const char* const* libraries)
{
    void* found = base_dlsym(RTLD_NEXT, name);
    for (; !found && libraries && *libraries; ++libraries) {
        void* library = dlopen(*libraries, RTLD_LAZY | RTLD_NOLOAD);
        if (library)
            found = base_dlsym(library, name);
    }
    if (!found) {
        stamp("missing-symbol", name);
        abort();
    }
    return found;
}

static const char* const gtk_libraries[] = { "libgtk-3.so.0", NULL };
static const char* const webkit_libraries[] = { "libwebkit2gtk-4.1.so.0", "libwebkit2gtk-4.0.so.37", NULL };
static const char* const glib_libraries[] = { "libglib-2.0.so.0", NULL };
static const char* const gio_libraries[] = { "libgio-2.0.so.0", NULL };
static const char* const gobject_libraries[] = { "libgobject-2.0.so.0", NULL };

// Inside a wrapper: real_<name>, the wrapped function, with the wrapper's own type.
#define REAL(name, libraries)                                                                                         \
    static __typeof__(&name) real_##name;                                                                             \
    if (!real_##name)                                                                                                 \
        real_##name = (__typeof__(&name))real(#name, libraries)

// Stamps only the first call of a kind in each process: later windows and loads are no start-up.
#define ONCE(stage, detail)                                                                                           \
    do {                                                                                                              \
        static int seen;                                                                                              \
        if (!__atomic_exchange_n(&seen, 1, __ATOMIC_RELAXED))                                                         \
            stamp(stage, detail);                                                                                     \
    } while (0)

// A library named without a path is then looked up as if this tracer had asked for it, so the
// caller's own library path is not searched; the libraries GTK and WebKit open that way are
// system libraries, found alike.
void* dlopen(const char* file, int flags)
{
    REAL(dlopen, NULL);
    int const watched = file && !(flags & RTLD_NOLOAD);
    if (watched)
        stamp("dlopen-begin", base_name(file));
    void* library = real_dlopen(file, flags);
    if (watched)
        stamp("dlopen-end", base_name(file));
    return library;
}

// The program builds its application context on a thread with an 8 MiB stack, the first thread
// it starts; only the first thread of a process that is started with a stack size is followed.
struct thread_start {
    void* (*body)(void*);
    void* argument;
};

static void* traced_thread(void* start_pointer)
{
    struct thread_start start = *(struct thread_start*)start_pointer;
    free(start_pointer);
    stamp("first-thread-begin", NULL);
    void* result = start.body(start.argument);
    stamp("first-thread-end", NULL);
    return result;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*), void* argument)
{
    REAL(pthread_create, NULL);
    static int seen;
    size_t stack = 0;
    if (attributes && pthread_attr_getstacksize(attributes, &stack) == 0 && stack == 8u * 1024 * 1024
        && !__atomic_exchange_n(&seen, 1, __ATOMIC_RELAXED)) {
        struct thread_start* start = malloc(sizeof *start);
        if (start) {
            start->body = body;
            start->argument = argument;
            int status = real_pthread_create(thread, attributes, traced_thread, start);
            if (status != 0)
                free(start);
            return status;
        }
    }
    return real_pthread_create(thread, attributes, body, argument);
}

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attributes, char* const argv[], char* const envp[])
{
    REAL(posix_spawn, NULL);
    stamp("spawn", base_name(path));
    int status = real_posix_spawn(pid, path, actions, attributes, argv, envp);
    stamp("spawn-end", base_name(path));
    return status;
}

int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attributes, char* const argv[], char* const envp[])
{
    REAL(posix_spawnp, NULL);
    stamp("spawn", base_name(file));
    int status = real_posix_spawnp(pid, file, actions, attributes, argv, envp);
    stamp("spawn-end", base_name(file));
    return status;
}

// WebKit starts its network and web processes through GSubprocessLauncher.
void* g_subprocess_launcher_spawnv(void* launcher, const char* const* argv, void** error)
{
    REAL(g_subprocess_launcher_spawnv, gio_libraries);
    stamp("spawn", base_name(argv ? argv[0] : NULL));
    return real_g_subprocess_launcher_spawnv(launcher, argv, error);
}

int connect(int socket, const struct sockaddr* address, socklen_t length)
{
    REAL(connect, NULL);
    if (address && (address->sa_family == AF_INET || address->sa_family == AF_INET6)) {
        char port[16];
        in_port_t const number = address->sa_family == AF_INET ? ((const struct sockaddr_in*)address)->sin_port
                                                               : ((const struct sockaddr_in6*)address)->sin6_port;
        snprintf(port, sizeof port, "%u", (unsigned)ntohs(number));
        stamp("connect", port);
    }
    return real_connect(socket, address, length);
}

// GTK's own later calls (WebKit calls gtk_init_check again) are no start-up: the first outermost
// call is stamped.
static int gtk_init_depth;
static int gtk_init_seen;

static void gtk_init_enter(void)
{
    if (gtk_init_depth++ == 0 && !gtk_init_seen)
        stamp("gtk-init-begin", NULL);
}

static void gtk_init_leave(void)
{
    if (--gtk_init_depth == 0 && !gtk_init_seen) {
        gtk_init_seen = 1;
        stamp("gtk-init-end", NULL);
    }
}

void gtk_init(int* argc, char*** argv)
{
    REAL(gtk_init, gtk_libraries);
    gtk_init_enter();
    real_gtk_init(argc, argv);
    gtk_init_leave();
}

int gtk_init_check(int* argc, char*** argv)
{
    REAL(gtk_init_check, gtk_libraries);
    gtk_init_enter();
    int ready = real_gtk_init_check(argc, argv);
    gtk_init_leave();
    return ready;
}

// GTK's settings and theme are read for the first widget, or earlier by a caller that asks.
void* gtk_settings_get_default(void)
{
    REAL(gtk_settings_get_default, gtk_libraries);
    void* settings = real_gtk_settings_get_default();
    ONCE("gtk-settings-read", NULL);
    return settings;
}

void* gtk_window_new(int type)
{
    REAL(gtk_window_new, gtk_libraries);
    if (type == 0)
        ONCE("window-new-begin", NULL);
    void* window = real_gtk_window_new(type);
    if (type == 0)
        ONCE("window-created", NULL);
    return window;
}

void gtk_widget_show_all(void* widget)
{
    REAL(gtk_widget_show_all, gtk_libraries);
    real_gtk_widget_show_all(widget);
    ONCE("window-shown", NULL);
}

void* webkit_web_context_new(void)
{
    REAL(webkit_web_context_new, webkit_libraries);
    void* context = real_webkit_web_context_new();
    ONCE("web-context-built", NULL);
    return context;
}

void* webkit_web_context_new_with_website_data_manager(void* manager)
{
    REAL(webkit_web_context_new_with_website_data_manager, webkit_libraries);
    void* context = real_webkit_web_context_new_with_website_data_manager(manager);
    ONCE("web-context-built", NULL);
    return context;
}

void* webkit_web_context_get_default(void)
{
    REAL(webkit_web_context_get_default, webkit_libraries);
    void* context = real_webkit_web_context_get_default();
    ONCE("web-context-built", NULL);
    return context;
}

void webkit_web_view_load_uri(void* view, const char* uri)
{
    REAL(webkit_web_view_load_uri, webkit_libraries);
    static int seen;
    int const first = !__atomic_exchange_n(&seen, 1, __ATOMIC_RELAXED);
    if (first)
        stamp("load-started", NULL);
    real_webkit_web_view_load_uri(view, uri);
    if (first)
        stamp("load-call-returned", NULL);
}

void g_main_loop_run(void* loop)
{
    REAL(g_main_loop_run, glib_libraries);
    // Worker threads run loops of their own; only the main thread's loop is the event loop.
    if (gettid() == getpid())
        ONCE("loop-running", NULL);
    real_g_main_loop_run(loop);
}

void* webkit_user_content_manager_new(void)
{
    REAL(webkit_user_content_manager_new, webkit_libraries);
    ONCE("content-manager-new", NULL);
    return real_webkit_user_content_manager_new();
}

// Web views and pages are made with g_object_new, so the object's type tells when one is made:
// the program's web view in its own process, the page object in the web process.
void* g_object_new(unsigned long type, const char* first_property, ...)
{
    REAL(g_object_new_valist, gobject_libraries);
    REAL(g_type_name, gobject_libraries);
    const char* name = real_g_type_name(type);
    int const view = name && strcmp(name, "WebKitWebView") == 0;
    if (view)
        ONCE("web-view-begin", NULL);
    va_list properties;
    va_start(properties, first_property);
    void* object = real_g_object_new_valist(type, first_property, properties);
    va_end(properties);
    if (view)
        ONCE("web-view-end", NULL);
    else if (name && strcmp(name, "WebKitWebPage") == 0)
        ONCE("web-page-created", NULL);
    return object;
}

// A program may call GTK through addresses it looked up itself (the program starts GTK before it
// loads the library that links GTK), so those look-ups are handed the wrappers above too. Only a
// look-up in a library's own handle is answered so; the special handles are passed on, which
// none of the traced processes uses.
void* dlsym(void* handle, const char* name)
{
    void* found = base_dlsym(handle, name);
    if (!found || !name || handle == RTLD_NEXT || handle == RTLD_DEFAULT)
        return found;
    if (strcmp(name, "gtk_init_check") == 0)
        return (void*)gtk_init_check;
    if (strcmp(name, "gtk_init") == 0)
        return (void*)gtk_init;
    if (strcmp(name, "gtk_settings_get_default") == 0)
        return (void*)gtk_settings_get_default;
    return found;
}
