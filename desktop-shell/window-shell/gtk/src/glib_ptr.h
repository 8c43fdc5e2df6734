#pragma once

#include <memory>
#include <utility>

#include <glib-object.h>

namespace window_shell::gtk {

// Owning pointers for GLib, GTK and WebKit handles kept in members or moved between callbacks;
// locals use g_autoptr/g_autofree. Every such owner of the backend and the web-process extension
// lives here.
struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GPtr = std::unique_ptr<T, Unref>;

// Takes over a reference the caller already owns (a "transfer full" return value).
template <class T>
GPtr<T> adopt(T* object) { return GPtr<T>(object); }

// Adds a reference of our own, sinking a floating one (GtkWindow, GInitiallyUnowned objects).
template <class T>
GPtr<T> retain(T* object) { return GPtr<T>(static_cast<T*>(g_object_ref_sink(object))); }

struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct BytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using BytesPtr = std::unique_ptr<GBytes, BytesUnref>;

struct MainLoopUnref {
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};
using MainLoopPtr = std::unique_ptr<GMainLoop, MainLoopUnref>;

struct CancelAndUnref {
    void operator()(GCancellable* cancellable) const
    {
        g_cancellable_cancel(cancellable);
        g_object_unref(cancellable);
    }
};
// Pending async work started with this cancellable is called off when its owner goes away.
using CancellablePtr = std::unique_ptr<GCancellable, CancelAndUnref>;

// A signal handler that lives exactly as long as this value: its receiver holds it as a member, so
// no handler can run on a receiver that is gone.
class SignalConnection {
public:
    SignalConnection() = default;
    SignalConnection(gpointer instance, const char* signal, GCallback handler, gpointer data)
        : m_instance(G_OBJECT(instance))
        , m_id(g_signal_connect(instance, signal, handler, data))
    {
        g_object_add_weak_pointer(m_instance, reinterpret_cast<gpointer*>(&m_instance));
    }
    SignalConnection(SignalConnection&& other) noexcept { *this = std::move(other); }
    SignalConnection& operator=(SignalConnection&& other) noexcept
    {
        if (this != &other) {
            disconnect();
            if (other.m_instance) {
                g_object_remove_weak_pointer(other.m_instance, reinterpret_cast<gpointer*>(&other.m_instance));
                m_instance = std::exchange(other.m_instance, nullptr);
                m_id = std::exchange(other.m_id, 0);
                g_object_add_weak_pointer(m_instance, reinterpret_cast<gpointer*>(&m_instance));
            }
        }
        return *this;
    }
    ~SignalConnection() { disconnect(); }

    void disconnect()
    {
        if (!m_instance)
            return;
        g_signal_handler_disconnect(m_instance, m_id);
        g_object_remove_weak_pointer(m_instance, reinterpret_cast<gpointer*>(&m_instance));
        m_instance = nullptr;
        m_id = 0;
    }

private:
    GObject* m_instance = nullptr;
    gulong m_id = 0;
};

} // namespace window_shell::gtk
