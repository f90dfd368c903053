// Helpers shared by the fuzz targets: carve typed values and texts out of the
// fuzzer's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace box::fuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  template <typename T>
  T take() {
    T value{};
    const size_t n = size_ < sizeof(T) ? size_ : sizeof(T);
    std::memcpy(&value, data_, n);
    data_ += n;
    size_ -= n;
    return value;
  }
  // Text up to the next zero byte (or the end).
  std::string text() {
    const void* zero = std::memchr(data_, 0, size_);
    const size_t n = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - data_) : size_;
    std::string s(reinterpret_cast<const char*>(data_), n);
    const size_t used = zero ? n + 1 : n;
    data_ += used;
    size_ -= used;
    return s;
  }
  std::string rest() {
    std::string s(reinterpret_cast<const char*>(data_), size_);
    data_ += size_;
    size_ = 0;
    return s;
  }
  bool empty() const { return size_ == 0; }

  // An argument vector: the program, the switch, then up to max texts.
  struct Argv {
    std::vector<std::string> words;
    std::vector<char*> ptrs;
    int argc() const { return static_cast<int>(words.size()); }
    char* const* argv() { return ptrs.data(); }
  };
  Argv args(const char* job_switch, size_t max) {
    Argv a;
    a.words = {"boxtool", job_switch};
    while (!empty() && a.words.size() < max + 2) a.words.push_back(text());
    for (auto& w : a.words) a.ptrs.push_back(w.data());
    a.ptrs.push_back(nullptr);
    return a;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace box::fuzz
