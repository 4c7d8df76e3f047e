// Reads back what the bit writer produced, most significant bit first, one bit at a time, so
// that it shares nothing with the writer's word-wise code.
#pragma once

#include <cstdint>

namespace HalyxMpEncoder::test {

class TestBitReader {
public:
    explicit TestBitReader(const unsigned char* data) : data_(data) {}
    uint32_t Get(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++pos_) {
            v = (v << 1) | ((data_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
        }
        return v;
    }
    int Position() const { return pos_; }

private:
    const unsigned char* data_;
    int pos_ = 0;
};

}  // namespace HalyxMpEncoder::test
