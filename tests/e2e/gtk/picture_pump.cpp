// For bench/gtk_preview.sh --frontend-alone: the GTK front end alone, showing a main window with
// a video window and handed a moving 360x240 picture at the NTSC frame rate from a thread of its
// own, as the graph's renderer would, for the given number of seconds.

#include <cstdlib>
#include <iostream>
#include <thread>

#include "fake_model.h"
#include "frontends/gtk/gtk_frontend.h"
#include "system/clock.h"

int main(int argc, char** argv) {
    using namespace tavrel;
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    auto made = ui::GtkFrontEnd::create({});
    if (!made) {
        std::cerr << "picture_pump: " << made.error().message << "\n";
        return 2;
    }
    auto& frontEnd = *made.value();
    e2e::FakeModel model;
    ui::WindowView main;
    main.id = 1;
    main.kind = ui::WindowKind::TopLevel;
    main.rect = {0, 0, 365, 335};
    main.client = {2, 39, 361, 294};
    main.visible = main.hasCaption = main.hasCloseBox = true;
    main.text = "Tavrel";
    ui::WindowView video;
    video.id = 2;
    video.parent = 1;
    video.kind = ui::WindowKind::VideoWindow;
    video.rect = {0, 28, 360, 240};
    video.visible = true;
    model.tops = {1};
    model.views = {{1, main}, {2, video}};
    frontEnd.attach(model, model);
    frontEnd.changed(1, ui::Change::Visible, 0);

    // Made beforehand, so that only the front end's work is measured.
    std::vector<std::shared_ptr<const ui::Image>> pictures;
    for (std::size_t n = 0; n < 30; ++n) {
        auto picture =
            std::make_shared<ui::Image>(ui::Image{360, 240, std::vector<std::uint32_t>(360 * 240)});
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 360; ++x)
                picture->pixels[static_cast<std::size_t>(y * 360 + x)] =
                    static_cast<std::uint32_t>(((x + static_cast<int>(n) * 12) % 360) * 255 / 360)
                        << 16 |
                    static_cast<std::uint32_t>(y * 255 / 240) << 8;
        pictures.push_back(std::move(picture));
    }
    MonotonicClock clock;
    const auto frame = std::chrono::microseconds(33367);
    const int frames = seconds * 30000 / 1001;
    auto due = clock.now();
    for (int n = 0; n < frames; ++n) {
        frontEnd.picture(2, pictures[static_cast<std::size_t>(n) % pictures.size()]);
        due += frame;
        clock.sleepUntil(due);
    }
    frontEnd.settle();
    std::cout << frontEnd.describe();
    return 0;
}
