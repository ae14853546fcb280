#pragma once

// Decoded pictures into files: PPM written here, PNG through libavcodec's encoder.

#include "media/decode/dv_decoder.h"

#include <cstdio>
#include <memory>
#include <string>

class PictureFileWriter {
  public:
    // PNG when `png`, else PPM (P6, 8 bits).
    static tavrel::Result<std::unique_ptr<PictureFileWriter>> create(bool png);
    ~PictureFileWriter();
    tavrel::Result<void> write(std::FILE* to, const tavrel::media::RgbPicture& picture);

  private:
    explicit PictureFileWriter(bool png);
    bool png_;
    struct Png;
    std::unique_ptr<Png> encoder_;
    std::vector<std::uint8_t> rgb_;
};
