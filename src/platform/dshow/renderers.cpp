// The Video Renderer, which hands each picture to the front end for its window (the decoder's
// own image, shared), and asks for none while the front end would not show them; and the audio
// renderer, which hands the sound to the front end to play or drop.

#include <atomic>
#include <cstring>

#include "dshow/classes.h"
#include "dshow/filter_base.h"
#include "win/desktop.h"
#include "win/window_id.h"

namespace tavrel::dshow {
namespace {

class VideoRenderer final : public Filter<IVideoWindow> {
  public:
    VideoRenderer()
        : Filter(CLSID_VideoRenderer),
          input_(addPin(u"Input", PINDIR_INPUT, {{MEDIATYPE_Video, MEDIASUBTYPE_RGB32}})) {}

    ~VideoRenderer() override { destroyWindow(); }

    bool wants(const Pin&) const override {
        const auto window = window_.load();
        win::Desktop* desktop = win::Desktop::installed();
        return window && desktop && desktop->frontEnd().picturesWanted(win::toWindowId(window));
    }

    // The window's size on the screen, in the screen's pixels, while there is a window.
    std::optional<ShownSize> shownSize(const Pin&) const override {
        const std::uint64_t size = shownSize_.load();
        win::Desktop* desktop = win::Desktop::installed();
        if (!window_.load() || size == 0 || !desktop) return std::nullopt;
        const int scale = desktop->frontEnd().pictureScale();
        return ShownSize{static_cast<int>(size >> 32) * scale,
                         static_cast<int>(size & 0xFFFFFFFFu) * scale, scale};
    }

    Delivery receive(Pin&, const Sample& sample) override {
        const auto window = window_.load();
        win::Desktop* desktop = win::Desktop::installed();
        if (!window || !desktop) return Delivery::Accepted;
        std::shared_ptr<const ui::Image> image = sample.picture;
        if (!image) image = copied(sample);
        desktop->frontEnd().picture(win::toWindowId(window), std::move(image));
        return Delivery::Accepted;
    }

    // ---- IVideoWindow: main thread ----

    HRESULT put_Caption(BSTR) override { return S_OK; }

    HRESULT put_WindowStyle(LONG style) override {
        style_ = static_cast<DWORD>(style) & ~WS_VISIBLE;
        if (HWND window = window_.load())
            SetWindowLongPtrA(window, GWL_STYLE, style_ | (visible_ ? WS_VISIBLE : 0));
        return S_OK;
    }
    HRESULT get_WindowStyle(LONG* style) override {
        return com::copyOut(style, static_cast<LONG>(style_));
    }

    HRESULT put_Visible(LONG visible) override {
        visible_ = visible != OAFALSE;
        if (HWND window = window_.load()) ShowWindow(window, visible_ ? SW_SHOW : SW_HIDE);
        return S_OK;
    }
    HRESULT get_Visible(LONG* visible) override {
        return com::copyOut(visible, visible_ ? OATRUE : OAFALSE);
    }

    // A window of its own exists only with an owner: the renderer's picture is part of the
    // owner's client area, never a window apart.
    HRESULT put_Owner(OAHWND owner) override {
        const HWND wanted = reinterpret_cast<HWND>(owner);
        if (wanted == owner_) return S_OK;
        destroyWindow();
        owner_ = nullptr;
        if (!wanted) return S_OK;
        HWND window = CreateWindowExA(0, VIDEO_WINDOW_CLASSA, "ActiveMovie Window",
                                      style_ | (visible_ ? WS_VISIBLE : 0), left_, top_, width_,
                                      height_, wanted, nullptr, nullptr, nullptr);
        if (!window) return E_FAIL;
        owner_ = wanted;
        window_ = window;
        return S_OK;
    }
    HRESULT get_Owner(OAHWND* owner) override {
        return com::copyOut(owner, reinterpret_cast<OAHWND>(owner_));
    }

    HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override {
        left_ = left;
        top_ = top;
        width_ = width;
        height_ = height;
        shownSize_ = width > 0 && height > 0
                         ? (std::uint64_t{static_cast<std::uint32_t>(width)} << 32) |
                               static_cast<std::uint32_t>(height)
                         : 0;
        if (HWND window = window_.load()) MoveWindow(window, left, top, width, height, TRUE);
        return S_OK;
    }
    HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) override {
        if (!left || !top || !width || !height) return E_POINTER;
        *left = left_;
        *top = top_;
        *width = width_;
        *height = height_;
        return S_OK;
    }

  private:
    // Pixels that came without an image of their own.
    static std::shared_ptr<const ui::Image> copied(const Sample& sample) {
        auto image = std::make_shared<ui::Image>();
        image->width = sample.width;
        image->height = sample.height;
        image->pixels.resize(static_cast<std::size_t>(sample.width) * sample.height);
        for (int y = 0; y < sample.height; ++y) {
            const auto* row = sample.data.data() + static_cast<std::size_t>(y) * sample.stride;
            std::memcpy(&image->pixels[static_cast<std::size_t>(y) * sample.width], row,
                        static_cast<std::size_t>(sample.width) * 4);
        }
        return image;
    }

    void destroyWindow() {
        HWND window = window_.exchange(nullptr);
        if (window && win::Desktop::installed()) DestroyWindow(window);
    }

    Pin& input_;
    std::atomic<HWND> window_{nullptr};  // read by the streaming thread
    HWND owner_ = nullptr;
    DWORD style_ = WS_CHILD | WS_CLIPSIBLINGS;
    bool visible_ = false;
    LONG left_ = 0, top_ = 0, width_ = 360, height_ = 240;
    // The width and height, for the streaming thread: width in the high half, 0 for none.
    std::atomic<std::uint64_t> shownSize_{(std::uint64_t{360} << 32) | 240};
};

class AudioRenderer final : public Filter<> {
  public:
    AudioRenderer()
        : Filter(CLSID_AudioRender),
          input_(addPin(u"Audio Input pin (rendered)", PINDIR_INPUT,
                        {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}})) {}

    Delivery receive(Pin&, const Sample& sample) override {
        win::Desktop* desktop = win::Desktop::installed();
        if (!desktop || sample.channels <= 0) return Delivery::Accepted;
        const std::size_t frames = sample.data.size() / (sizeof(std::int16_t) * sample.channels);
        desktop->frontEnd().sound(reinterpret_cast<const std::int16_t*>(sample.data.data()), frames,
                                  sample.sampleRate, sample.channels);
        return Delivery::Accepted;
    }

  private:
    Pin& input_;
};

}  // namespace

HRESULT createVideoRenderer(REFIID riid, void** object) {
    return com::createAs<VideoRenderer>(riid, object);
}

HRESULT createAudioRenderer(REFIID riid, void** object) {
    return com::createAs<AudioRenderer>(riid, object);
}

}  // namespace tavrel::dshow
