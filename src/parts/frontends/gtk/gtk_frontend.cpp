// The GTK thread, and the hand-over to it from the main thread: snapshots of the model, notices
// and the keep-awake state are handed over under one lock and taken in one go; pictures go
// through their own slot, sound to its own thread.

#include "frontends/gtk/gtk_frontend.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <iostream>

#include "frontends/gtk/classic_look.h"
#include "frontends/gtk/frontend_impl.h"

namespace tavrel::ui {

using gtk::ImageCache;
using gtk::Snapshot;

namespace {

// Runs GTK on a thread of its own and carries work to it from other threads. Snapshots, new
// images, notices and keep-awake flags are stored under the handOver lock. queueApply posts a
// single applyPending until that one runs, and applyPending takes everything pending in one go, so
// several changes between two turns of the loop are applied once, with the latest snapshot.
// Pictures bypass that lock: the streaming thread puts them in the slot and wakes the loop. A
// custom source, whose struct starts with its GSource so the pointer can be cast back to reach the
// Impl, then dispatches pictureArrived.
struct PictureSource {
    GSource source;
    GtkFrontEnd::Impl* impl;
};

// No timeout: the source is ready at once while the slot awaits a take, and otherwise sleeps until
// picture() wakes the loop.
gboolean picturePrepare(GSource* source, gint* timeout) {
    *timeout = -1;
    return reinterpret_cast<PictureSource*>(source)->impl->pictures.awaited();
}

gboolean pictureCheck(GSource* source) {
    return reinterpret_cast<PictureSource*>(source)->impl->pictures.awaited();
}

// G_SOURCE_CONTINUE keeps the source attached for the next picture.
gboolean pictureDispatch(GSource* source, GSourceFunc, gpointer) {
    reinterpret_cast<PictureSource*>(source)->impl->pictureArrived();
    return G_SOURCE_CONTINUE;
}

// No finalize is given, since the source does not own the Impl it points to.
GSourceFuncs pictureSourceFuncs = {picturePrepare, pictureCheck, pictureDispatch,
                                   nullptr,        nullptr,      nullptr};

// Attached to the GTK thread's main loop until the thread ends.
GSource* attachPictureSource(GtkFrontEnd::Impl* impl) {
    // Asking for sizeof(PictureSource) makes GLib allocate room for the Impl pointer behind the
    // GSource header.
    GSource* source = g_source_new(&pictureSourceFuncs, sizeof(PictureSource));
    reinterpret_cast<PictureSource*>(source)->impl = impl;
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    // A null context is the default one, which gtk_main runs and which picture() wakes.
    g_source_attach(source, nullptr);
    return source;
}

}  // namespace

void GtkFrontEnd::Impl::post(std::function<void()> task) {
    // The idle callback takes only a pointer, so the task moves to the heap. The destroy notify
    // deletes it after its one run, or if the source is removed without running.
    auto* heap = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkFrontEnd::Impl::queueApply() {
    bool queue = false;
    {
        std::lock_guard lock(handOver);
        // Only the first call since the last applyPending posts: three changes before the GTK
        // thread runs post one apply, and it takes the third snapshot.
        queue = !applyQueued;
        applyQueued = true;
    }
    if (queue) post([this] { applyPending(); });
}

void GtkFrontEnd::Impl::notice(const std::string& text) {
    // Written to standard error at once on the calling thread; the tooltip gets it only when
    // applyPending runs.
    std::cerr << "tavrel: " << text << std::endl;
    {
        std::lock_guard lock(handOver);
        pendingNotices.push_back(text);
    }
    queueApply();
}

std::string GtkFrontEnd::Impl::latestNotices() const {
    constexpr std::size_t kShown = 5;
    std::string text;
    const std::size_t first = shownNotices.size() > kShown ? shownNotices.size() - kShown : 0;
    for (std::size_t i = first; i < shownNotices.size(); ++i)
        text += (text.empty() ? "" : "\n") + shownNotices[i];
    return text;
}

void GtkFrontEnd::Impl::applyPending() {
    std::optional<Snapshot> snapshot;
    std::shared_ptr<const ImageCache> newImages;
    bool noticesAdded = false;
    {
        std::lock_guard lock(handOver);
        // Cleared under the same lock that takes the data, so anything handed over after this
        // point queues a new apply.
        applyQueued = false;
        snapshot = std::move(pendingSnapshot);
        // A moved-from optional still holds a value, so it is reset to mark nothing pending.
        pendingSnapshot.reset();
        newImages = std::move(pendingImages);
        pendingImages.reset();
        keepAwake = pendingKeepAwake;
        noticesAdded = !pendingNotices.empty();
        for (auto& line : pendingNotices) shownNotices.push_back(std::move(line));
        pendingNotices.clear();
    }
    // Only the flags' bit of value 2 holds off the screen saver.
    if (screenSaver) screenSaver->holdOff(keepAwake & 2);
    if (newImages) {
        // New images make every window draw again, and the icon pixbuf is rebuilt from them after
        // the old one is released.
        redrawAll = true;
        images = std::move(newImages);
        if (iconPixbuf) g_object_unref(iconPixbuf);
        iconPixbuf = images->icon ? pixbufOf(*images->icon) : nullptr;
    }
    if (snapshot) apply(*snapshot);
    if (noticesAdded)
        if (auto it = shown.find(mainWindow); it != shown.end())
            gtk_widget_queue_draw(it->second->chrome);
    // The dump file is rewritten after every apply, whether or not anything changed.
    writeDump();
}

GtkFrontEnd::GtkFrontEnd(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<GtkFrontEnd>> GtkFrontEnd::create(const Options& options) {
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    std::promise<bool> opened;
    auto result = opened.get_future();
    // Capturing `opened` by reference holds because create waits on its future before returning.
    // The raw Impl stays alive until the thread is joined.
    impl->thread = std::thread([&opened, raw = impl.get()] {
        // Without a display the thread reports failure and ends before any loop runs; create then
        // joins it.
        if (!gtk_init_check(nullptr, nullptr)) {
            opened.set_value(false);
            return;
        }
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, gtk::kClassicStyle, -1, nullptr);
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
        // Without a session bus the desktop's settings store warns at every setting the file
        // chooser touches: one notice says it, the rest is noise.
        g_log_set_handler(
            "dconf", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
            [](const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
                // Static for the whole process: only the first dconf warning or message becomes a
                // notice.
                static std::atomic<bool> told{false};
                if (!told.exchange(true))
                    static_cast<Impl*>(data)->notice(
                        std::string("desktop settings are not kept (") + message + ")");
            },
            raw);
        GdkDisplay* display = gdk_display_get_default();
        // The primary monitor, else the first one; its work area and scale come first.
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        if (!monitor && gdk_display_get_n_monitors(display) > 0)
            monitor = gdk_display_get_monitor(display, 0);
        if (monitor) {
            GdkRectangle area;
            gdk_monitor_get_workarea(monitor, &area);
            raw->workArea = Rect{area.x, area.y, area.width, area.height};
            raw->monitorWorkAreas.push_back(*raw->workArea);
            // Held at 1 or above.
            raw->scale = std::max(gdk_monitor_get_scale_factor(monitor), 1);
        }
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            GdkMonitor* other = gdk_display_get_monitor(display, i);
            // The primary was added first already.
            if (other == monitor) continue;
            GdkRectangle area;
            gdk_monitor_get_workarea(other, &area);
            raw->monitorWorkAreas.push_back(Rect{area.x, area.y, area.width, area.height});
        }
        // These lines go straight into shownNotices and the dump, not through the hand-over.
        raw->screenSaver = std::make_unique<gtk::ScreenSaver>([raw](const std::string& text) {
            std::cerr << "tavrel: " << text << std::endl;
            raw->shownNotices.push_back(text);
            raw->writeDump();
        });
        raw->pictureSource = attachPictureSource(raw);
        // Set only once the read-only members are filled, so workArea, monitorWorkAreas and scale
        // are ready when create returns.
        opened.set_value(true);
        gtk_main();
        // Once the loop has quit, the picture source, the dump timer and the screen saver go
        // before the windows.
        g_source_destroy(raw->pictureSource);
        g_source_unref(raw->pictureSource);
        if (raw->dumpTimer) g_source_remove(raw->dumpTimer);
        raw->screenSaver.reset();
        raw->destroyAll();
        if (raw->saveDialog) gtk_widget_destroy(raw->saveDialog);
        if (raw->iconPixbuf) g_object_unref(raw->iconPixbuf);
    });
    if (!result.get()) {
        impl->thread.join();
        return Error{"cannot open the display"};
    }
    return std::unique_ptr<GtkFrontEnd>(new GtkFrontEnd(std::move(impl)));
}

GtkFrontEnd::~GtkFrontEnd() {
    // gtk_main_quit has to run on the GTK thread, so it is posted; the join then waits for the
    // teardown after the loop.
    Impl::post([] { gtk_main_quit(); });
    impl_->thread.join();
}

void GtkFrontEnd::attach(Model& model, Input& input) {
    impl_->model = &model;
    impl_->input = &input;
}

void GtkFrontEnd::changed(WindowId id, Change what, int) {
    Impl& impl = *impl_;
    // Changes that come before attach are ignored.
    if (!impl.model) return;
    if (what == Change::Destroyed) {
        impl.gone.insert(id);
        // A destroyed window's children are marked gone with it.
        for (WindowId child : impl.model->children(id)) impl.gone.insert(child);
    } else if (what == Change::Created) {
        // A handle may come back for a new window once the old one is gone.
        impl.gone.erase(id);
    }
    Snapshot snapshot = gtk::takeSnapshot(*impl.model, impl.gone);
    std::shared_ptr<const ImageCache> images;
    // A new shared copy is made only when cacheImages reports a change. The copy the GTK thread
    // holds is never edited by the main thread.
    if (gtk::cacheImages(*impl.model, snapshot, impl.cache)) {
        impl.sharedImages = std::make_shared<ImageCache>(impl.cache);
        images = impl.sharedImages;
    }
    {
        std::lock_guard lock(impl.handOver);
        impl.pendingSnapshot = std::move(snapshot);
        // Without new images, pendingImages is left alone, so images handed over earlier and not
        // yet taken are not dropped.
        if (images) impl.pendingImages = std::move(images);
    }
    impl.queueApply();
}

void GtkFrontEnd::saveDialogOpened(const SaveDialogRequest& request) {
    Impl::post([impl = impl_.get(), request] { impl->openSaveDialog(request); });
}

void GtkFrontEnd::saveDialogClosed() {
    Impl::post([impl = impl_.get()] { impl->closeSaveDialog(); });
}

void GtkFrontEnd::executionStateChanged(std::uint32_t flags) {
    {
        std::lock_guard lock(impl_->handOver);
        impl_->pendingKeepAwake = flags;
    }
    impl_->queueApply();
}

void GtkFrontEnd::notice(const std::string& text) {
    impl_->notice(text);
}

int GtkFrontEnd::pictureScale() const {
    return impl_->scale;
}

std::vector<Rect> GtkFrontEnd::monitorWorkAreas() const {
    return impl_->monitorWorkAreas;
}

std::optional<Rect> GtkFrontEnd::workArea() const {
    return impl_->workArea;
}

bool GtkFrontEnd::picturesWanted(WindowId videoWindow) const {
    std::lock_guard lock(impl_->hiddenMutex);
    return !impl_->hiddenVideo.contains(videoWindow);
}

void GtkFrontEnd::picture(WindowId videoWindow, std::shared_ptr<const Image> image) {
    // The loop is woken only when put returns true; picturePrepare then sees the slot awaiting a
    // take.
    if (impl_->pictures.put(videoWindow, std::move(image))) g_main_context_wakeup(nullptr);
}

void GtkFrontEnd::sound(const std::int16_t* samples, std::size_t frames, int sampleRate,
                        int channels) {
    impl_->soundOutput.play(samples, frames, sampleRate, channels);
}

std::string GtkFrontEnd::describe() {
    // On the GTK thread it is called directly, since posting and then waiting there would never
    // return.
    if (std::this_thread::get_id() == impl_->thread.get_id()) return impl_->describe();
    std::promise<std::string> description;
    auto result = description.get_future();
    Impl::post([&description, impl = impl_.get()] { description.set_value(impl->describe()); });
    return result.get();
}

namespace {

// Runs `task` on the GTK thread after everything of a higher priority, drawing included.
void postLow(std::function<void()> task) {
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

void GtkFrontEnd::settle() {
    std::promise<void> done;
    auto result = done.get_future();
    // Twice: what the first round drew or mapped may bring exposures from the server that the
    // second round sees drawn.
    postLow([&done] {
        // Waits until the display server has handled every request sent so far.
        gdk_display_sync(gdk_display_get_default());
        postLow([&done] {
            gdk_display_sync(gdk_display_get_default());
            done.set_value();
        });
    });
    result.get();
}

}  // namespace tavrel::ui
