// The Save dialog: GTK's file chooser, answered through the model's input.

#include <algorithm>
#include <sstream>

#include "frontends/gtk/frontend_impl.h"

namespace tavrel::ui {
namespace {

void saveResponse(GtkDialog* dialog, gint response, GtkFrontEnd::Impl* impl) {
    std::optional<std::string> answer;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            answer = file;
            g_free(file);
        }
    }
    impl->input->answerSaveDialog(answer);
    impl->closeSaveDialog();
}

// The file chooser sizes itself from its font when it is shown (forty lines of it), which may be
// more than a small screen holds, and nothing fits it there without a window manager: its size
// is held to the work area, and it opens in its middle.
void fitToWorkArea(GtkWindow* window, const std::optional<Rect>& area) {
    if (!area || area->width <= 0 || area->height <= 0) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
        return;
    }
    GdkGeometry most{};
    most.max_width = area->width;
    most.max_height = area->height;
    gtk_window_set_geometry_hints(window, nullptr, &most, GDK_HINT_MAX_SIZE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
}

}  // namespace

void GtkFrontEnd::Impl::openSaveDialog(const SaveDialogRequest& request) {
    closeSaveDialog();
    GtkWindow* parent = nullptr;
    if (auto it = shown.find(mainWindow); it != shown.end())
        parent = GTK_WINDOW(it->second->window);
    saveDialog = gtk_file_chooser_dialog_new(
        request.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
        "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    // Its title in a bar of its own, which shows without a window manager too.
    GtkWidget* titleBar = gtk_header_bar_new();
    gtk_header_bar_set_title(GTK_HEADER_BAR(titleBar), request.title.c_str());
    gtk_widget_show(titleBar);
    gtk_window_set_titlebar(GTK_WINDOW(saveDialog), titleBar);
    gtk_window_set_modal(GTK_WINDOW(saveDialog), TRUE);
    gtk_window_set_default_size(GTK_WINDOW(saveDialog), 640, 420);
    fitToWorkArea(GTK_WINDOW(saveDialog), workArea);
    gtk_dialog_set_default_response(GTK_DIALOG(saveDialog), GTK_RESPONSE_ACCEPT);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(saveDialog);
    // Whether to replace a file is the program's business: it asks for no confirmation.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
    std::ostringstream description;
    description << "save dialog: " << request.title;
    for (const auto& [name, pattern] : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, name.c_str());
        std::stringstream patterns(pattern);
        std::string one;
        while (std::getline(patterns, one, ';'))
            if (!one.empty()) gtk_file_filter_add_pattern(filter, one.c_str());
        gtk_file_chooser_add_filter(chooser, filter);
        description << " | filter " << name << " " << pattern;
    }
    const std::string name = gtk::baseName(request.initialName);
    if (!request.initialFolder.empty()) {
        gtk_file_chooser_set_current_folder(chooser, request.initialFolder.c_str());
    }
    gtk_file_chooser_set_current_name(chooser, name.c_str());
    description << " | name " << name;
    if (!request.initialFolder.empty()) description << " | folder " << request.initialFolder;
    saveDescription = description.str();
    g_signal_connect(saveDialog, "response", G_CALLBACK(saveResponse), this);
    gtk_widget_show(saveDialog);
    if (!request.problem.empty()) {
        GtkWidget* message =
            gtk_message_dialog_new(GTK_WINDOW(saveDialog), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                   GTK_BUTTONS_OK, "%s", request.problem.c_str());
        g_signal_connect(message, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
        gtk_widget_show(message);
        saveDescription += " | problem " + request.problem;
    }
    writeDump();
}

void GtkFrontEnd::Impl::closeSaveDialog() {
    if (!saveDialog) return;
    gtk_widget_destroy(saveDialog);
    saveDialog = nullptr;
    saveDescription.clear();
    writeDump();
}

}  // namespace tavrel::ui
