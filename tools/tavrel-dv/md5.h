#pragma once

// MD5 digests as md5sum and FFmpeg's framemd5 write them: 32 lower-case hex digits.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

class Md5 {
  public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;
    void add(std::span<const std::uint8_t> bytes);
    // The digest of what was added since the last call, which starts the next one.
    std::string hex();
    // One buffer's digest.
    static std::string of(std::span<const std::uint8_t> bytes);

  private:
    struct State;
    std::unique_ptr<State> state_;
};
