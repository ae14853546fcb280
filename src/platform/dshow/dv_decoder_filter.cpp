// The DV Video Decoder: DV video in, pictures out at the display resolution chosen through
// IIPDVDec or its property page. Decoding is the slow part of the preview, so it runs behind a
// short queue: frames that come while it is full are not decoded, and the device never waits.
// Nothing is decoded while the renderer says its pictures would not be seen.

#include <atomic>

#include "media/decode/dv_decoder.h"
#include "dshow/classes.h"
#include "dshow/dshow_platform.h"
#include "dshow/filter_base.h"
#include "dshow/recycling_pool.h"
#include "dshow/worker.h"
#include "win/process.h"

namespace tavrel::dshow {
namespace {

constexpr std::size_t kDecodeQueue = 2;

media::DvDecodeSize decodeSize(int resolution) {
    switch (resolution) {
        case DVRESOLUTION_FULL:
            return media::DvDecodeSize::Full;
        case DVRESOLUTION_QUARTER:
            return media::DvDecodeSize::Quarter;
        case DVRESOLUTION_DC:
            return media::DvDecodeSize::Dc;
        default:
            return media::DvDecodeSize::Half;
    }
}

// The renderer shows the picture at its window's size, and a picture decoded larger than that
// is shrunk there at a cost. The decoder's reduced resolutions cost less the smaller they are,
// so the smallest one that still covers the window is decoded: what is left to scale is less
// than half, which a cheap filter does well. Never one larger than the resolution chosen, in
// the window's pixels: on a screen of twice as many it may be one step larger, so that the
// picture is drawn pixel for pixel rather than scaled up a second time.
media::DvDecodeSize fittedSize(media::DvDecodeSize chosen, std::optional<ShownSize> shown,
                               std::span<const std::uint8_t> frame) {
    if (!shown) return chosen;
    auto detected = media::detectSystem(frame);
    const media::DvSystem system = detected ? *detected : media::DvSystem::Ntsc;
    int largest = static_cast<int>(chosen);  // Full is 0, DC 3
    for (int scale = shown->scale; scale > 1 && largest > 0; scale /= 2) --largest;
    for (const auto size : {media::DvDecodeSize::Dc, media::DvDecodeSize::Quarter,
                            media::DvDecodeSize::Half, media::DvDecodeSize::Full}) {
        if (static_cast<int>(size) < largest) break;
        const media::PictureSize decoded = media::decodedSize(system, size);
        if (decoded.width >= shown->width && decoded.height >= shown->height) return size;
    }
    return static_cast<media::DvDecodeSize>(largest);
}

class DvVideoDecoder final : public Filter<IIPDVDec, ISpecifyPropertyPages> {
  public:
    DvVideoDecoder()
        : Filter(CLSID_DVVideoCodec),
          input_(addPin(u"XForm In", PINDIR_INPUT, {{MEDIATYPE_Video, MEDIASUBTYPE_dvsd}})),
          output_(addPin(u"XForm Out", PINDIR_OUTPUT, {{MEDIATYPE_Video, MEDIASUBTYPE_RGB32}})) {}

    ~DvVideoDecoder() override { worker_.finish(); }

    HRESULT starting() override {
        // A front end that shows no pictures (headless) never needs the decoder, nor FFmpeg's
        // libraries under it: it is opened at the first picture wanted.
        if (output_.wanted() && !openDecoder()) return E_FAIL;
        worker_.start(!streamingClock().isVirtual());
        return S_OK;
    }

    void stopping() override {
        worker_.finish();
        decoder_.reset();
        decoderFailed_ = false;
    }

    bool wants(const Pin&) const override { return output_.wanted(); }

    Delivery receive(Pin&, const Sample& sample) override {
        if (!output_.wanted()) return Delivery::Accepted;
        const bool queued =
            worker_.push([this, kept = sample.kept()] { decode(kept); }, kDecodeQueue);
        return queued ? Delivery::Accepted : Delivery::Refused;
    }

    // ---- IIPDVDec ----

    HRESULT get_IPDisplay(int* displayPixels) override {
        return com::copyOut(displayPixels, resolution_);
    }
    HRESULT put_IPDisplay(int displayPixels) override {
        if (displayPixels < DVRESOLUTION_FULL || displayPixels > DVRESOLUTION_DC)
            return E_INVALIDARG;
        resolution_ = displayPixels;
        return S_OK;
    }

    // ---- ISpecifyPropertyPages ----

    HRESULT GetPages(CAUUID* pages) override {
        if (!pages) return E_POINTER;
        pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
        if (!pages->pElems) return E_OUTOFMEMORY;
        pages->cElems = 1;
        pages->pElems[0] = CLSID_DVDecPropertiesPage;
        return S_OK;
    }

  private:
    // At the graph's start, or on the worker thread at the first picture wanted.
    bool openDecoder() {
        if (decoder_) return true;
        if (decoderFailed_) return false;  // tried once a run, not at every frame
        auto decoder = media::DvDecoder::create(decodeSize(resolution_));
        decoderFailed_ = !decoder;
        if (decoder) decoder_ = std::move(decoder).value();
        return decoder_ != nullptr;
    }

    // Worker thread (or the delivering thread on a virtual clock).
    // The picture is converted straight into an image the front end keeps without a copy.
    void decode(const Sample& sample) {
        if (!output_.wanted() || !openDecoder()) return;
        const auto wanted = fittedSize(decodeSize(resolution_), output_.shownSize(), sample.data);
        if (decoder_->size() != wanted && !decoder_->setSize(wanted)) return;
        if (!decoder_->decode(sample.data)) return;
        ++win::process().framesDecoded;
        std::shared_ptr<ui::Image> image = pictures_->take();
        auto size = decoder_->convertInto(image->pixels);
        if (!size) return;
        image->width = size->width;
        image->height = size->height;
        Sample out = sample;
        out.data = {reinterpret_cast<const std::uint8_t*>(image->pixels.data()),
                    image->pixels.size() * sizeof(std::uint32_t)};
        out.width = size->width;
        out.height = size->height;
        out.stride = size->width * 4;
        out.owner = image;
        out.picture = std::move(image);
        output_.deliver(out);
    }

    Pin& input_;
    Pin& output_;
    std::atomic<int> resolution_{DVRESOLUTION_HALF};
    std::unique_ptr<media::DvDecoder> decoder_;
    bool decoderFailed_ = false;
    // A picture shown and one on its way, with one to spare.
    std::shared_ptr<RecyclingPool<ui::Image>> pictures_ = RecyclingPool<ui::Image>::create(3);
    StreamWorker worker_;
};

struct SizeChoice {
    int resolution;
    const char* label;
};

constexpr SizeChoice kSizes[] = {
    {DVRESOLUTION_FULL, "Full Square (720 x 480)"},
    {DVRESOLUTION_HALF, "Half Square (360 x 240)"},
    {DVRESOLUTION_QUARTER, "Quarter Square (180 x 120)"},
    {DVRESOLUTION_DC, "DC Square (88 x 60)"},
};

// The decoder's page: four radio buttons for the display resolution, their control ids the
// resolution values themselves.
class DvDecoderPage final : public com::Object<IPropertyPage> {
  public:
    HRESULT SetObjects(ULONG count, IUnknown** objects) override {
        decoder_ = nullptr;
        for (ULONG i = 0; i < count && !decoder_; ++i)
            decoder_ = com::Ref<IIPDVDec>::adopt(com::query<IIPDVDec>(objects[i]));
        return decoder_ || count == 0 ? S_OK : E_NOINTERFACE;
    }

    HRESULT GetPageInfo(PROPPAGEINFO* info) override {
        if (!info) return E_POINTER;
        *info = {};
        info->cb = sizeof *info;
        info->pszTitle = com::taskString(u"Settings");
        info->size = {180, 76};
        return S_OK;
    }

    HRESULT GetControls(DialogTemplate* controls) override {
        if (!controls) return E_POINTER;
        controls->cx = 180;
        controls->cy = 76;
        controls->controls.push_back(
            {"BUTTON", "Display Resolution", -1, BS_GROUPBOX, 0, 0, 180, 76});
        short y = 14;
        bool first = true;
        for (const SizeChoice& size : kSizes) {
            controls->controls.push_back({"BUTTON", size.label, size.resolution,
                                          BS_AUTORADIOBUTTON | WS_TABSTOP | (first ? WS_GROUP : 0u),
                                          10, y, 160, 12});
            y = static_cast<short>(y + 14);
            first = false;
        }
        return S_OK;
    }

    HRESULT Activate(HWND frame, LPCRECT, BOOL) override {
        frame_ = frame;
        int resolution = DVRESOLUTION_HALF;
        if (decoder_) decoder_->get_IPDisplay(&resolution);
        CheckRadioButton(frame, DVRESOLUTION_FULL, DVRESOLUTION_DC, resolution);
        dirty_ = false;
        return S_OK;
    }

    HRESULT Deactivate() override {
        frame_ = nullptr;
        return S_OK;
    }

    HRESULT Command(WPARAM wParam) override {
        const int id = LOWORD(wParam);
        if (id >= DVRESOLUTION_FULL && id <= DVRESOLUTION_DC) dirty_ = true;
        return S_OK;
    }

    HRESULT IsPageDirty() override { return dirty_ ? S_OK : S_FALSE; }

    HRESULT Apply() override {
        if (!decoder_ || !frame_) return S_OK;
        for (const SizeChoice& size : kSizes)
            if (IsDlgButtonChecked(frame_, size.resolution) == BST_CHECKED)
                return decoder_->put_IPDisplay(size.resolution);
        return S_OK;
    }

  private:
    com::Ref<IIPDVDec> decoder_;
    HWND frame_ = nullptr;
    bool dirty_ = false;
};

}  // namespace

std::uint64_t framesDecoded() {
    return win::process().framesDecoded;
}

HRESULT createDvVideoDecoder(REFIID riid, void** object) {
    return com::createAs<DvVideoDecoder>(riid, object);
}

HRESULT createDvDecoderPage(REFIID riid, void** object) {
    return com::createAs<DvDecoderPage>(riid, object);
}

}  // namespace tavrel::dshow
