/*
 * Copies what the front end draws out of the model. takeSnapshot collects the visible top-level,
 * dialog and message-box windows with their menus and children, leaving out every id in gone.
 * cacheImages then fetches the icon and the toolbar images the snapshot refers to, each once. The
 * remaining helpers turn '&' labels into GTK's '_' form or strip them, draw a disabled toolbar
 * picture, and cut a path to its last part.
 */
#include "frontends/gtk/snapshot.h"

namespace tavrel::ui::gtk {

Snapshot takeSnapshot(const Model& model, const std::set<WindowId>& gone) {
    Snapshot snapshot;
    // Zero when the topmost modal window is in gone.
    snapshot.modal = gone.count(model.topmostModal()) ? 0 : model.topmostModal();
    const std::vector<WindowId> tops = model.topLevelWindows();
    for (WindowId top : tops) {
        if (gone.count(top)) continue;
        // Set before the visibility and kind checks, so main is the first top-level not in gone,
        // even if hidden or of another kind.
        if (!snapshot.main) snapshot.main = top;
        auto view = model.window(top);
        if (!view || !view->visible) continue;
        if (view->kind != WindowKind::TopLevel && view->kind != WindowKind::Dialog &&
            view->kind != WindowKind::MessageBox)
            continue;
        WindowSnapshot window;
        window.view = *view;
        window.menu = model.menu(top);
        // Children in gone or without a view are skipped. Buttons and status are fetched only for
        // toolbars and status bars.
        for (WindowId child : model.children(top)) {
            if (gone.count(child)) continue;
            auto childView = model.window(child);
            if (!childView) continue;
            ControlSnapshot control;
            control.view = *childView;
            if (childView->kind == WindowKind::Toolbar)
                control.buttons = model.toolbarButtons(child);
            else if (childView->kind == WindowKind::StatusBar)
                control.status = model.statusBar(child);
            window.controls.push_back(std::move(control));
        }
        snapshot.windows.push_back(std::move(window));
    }
    return snapshot;
}

bool cacheImages(const Model& model, const Snapshot& snapshot, ImageCache& cache) {
    bool added = false;
    // Looked up only once a window exists, and never again, whatever it returns. added reports
    // that the cache changed.
    if (!cache.iconLooked) {
        // The program registers its resources after the front end is attached; the icon is
        // there once a window has been made from its class.
        if (!snapshot.windows.empty()) {
            cache.icon = model.icon("DVICON");
            cache.iconLooked = true;
            added = true;
        }
    }
    for (const WindowSnapshot& window : snapshot.windows) {
        for (const ControlSnapshot& control : window.controls) {
            if (control.view.kind != WindowKind::Toolbar) continue;
            auto& images = cache.toolbarImages[control.view.id];
            for (const ToolbarButtonView& button : control.buttons) {
                // Indexed by button.image. An empty vector meeting image 5 grows to 6 entries and
                // fetches only index 5. Negative indexes and separators fetch nothing.
                if (button.separator || button.image < 0) continue;
                const auto index = static_cast<std::size_t>(button.image);
                if (index < images.size() && images[index]) continue;
                if (images.size() <= index) images.resize(index + 1);
                images[index] = model.toolbarImage(control.view.id, button.image);
                added = true;
            }
        }
    }
    return added;
}

// "&&" becomes "&", a lone "&" becomes GTK's "_", and "_" is doubled so it is not read as a
// mnemonic. So "Save &As_1" becomes "Save _As__1".
std::string mnemonicLabel(const std::string& text) {
    std::string label;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '&') {
            if (i + 1 < text.size() && text[i + 1] == '&') {
                label += '&';
                ++i;
            } else {
                label += '_';
            }
        } else if (c == '_') {
            label += "__";
        } else {
            label += c;
        }
    }
    return label;
}

// A lone '&' is dropped and "&&" keeps one '&', so "Save &As" becomes "Save As".
std::string plainLabel(const std::string& text) {
    std::string label;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            label += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '&') {
            label += '&';
            ++i;
        }
    }
    return label;
}

// The reverse for GTK labels: a lone '_' is dropped and "__" keeps one '_'.
std::string fromMnemonic(const std::string& label) {
    std::string shown;
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] != '_') {
            shown += label[i];
        } else if (i + 1 < label.size() && label[i + 1] == '_') {
            shown += '_';
            ++i;
        }
    }
    return shown;
}

// Every pixel unlike face becomes shadow gray and casts a white highlight one pixel down and
// right. The shadow pass runs second, so it wins where both fall. A dot at (2,2) gives shadow at
// (2,2) and highlight at (3,3). The last row and column cast none.
Image grayedImage(const Image& image, std::uint32_t face) {
    constexpr std::uint32_t kHighlight = 0xFFFFFF;
    constexpr std::uint32_t kShadow = 0x808080;
    Image grayed{image.width, image.height, std::vector<std::uint32_t>(image.pixels.size(), face)};
    auto at = [&](int x, int y) { return static_cast<std::size_t>(y * image.width + x); };
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (image.pixels[at(x, y)] != face && x + 1 < image.width && y + 1 < image.height)
                grayed.pixels[at(x + 1, y + 1)] = kHighlight;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (image.pixels[at(x, y)] != face) grayed.pixels[at(x, y)] = kShadow;
    return grayed;
}

// Splits at the last '/' or '\'. "C:\dir\a.dv" gives "a.dv", a path without either comes back
// whole, and a trailing separator gives "".
std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace tavrel::ui::gtk
