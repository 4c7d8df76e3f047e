#include "bitstream/BitWriter.h"

namespace HalyxMpEncoder {

void BitWriter::Begin(unsigned char* buffer) {
    buffer_ = buffer;
    bitCount_ = 0;
    wordIndex_ = 0;
    bits_ = 0;
}

void BitWriter::ByteAlign() {
    const int fill = (8 - (bitCount_ & 7)) & 7;
    PutBits(0, fill);
}

void BitWriter::Flush() {
    ByteAlign();
    if (bitCount_ != 0) {
        // Stores the whole word, so up to three zero bytes land after the frame's last byte;
        // the word index stays put because those bytes are not part of the frame.
        StoreWord(Pending());
        --wordIndex_;
    }
}

}  // namespace HalyxMpEncoder
