#include "api/MpegAudioEncoder.h"

#include <cstring>
#include <utility>

#include "bitstream/AudioDataWriter.h"
#include "bitstream/Crc16.h"
#include "bitstream/FrameHeaderWriter.h"
#include "bitstream/SampleQuantizer.h"
#include "frame/StreamGeometry.h"
#include "scalefactors/ScaleFactors.h"
#include "tables/Quantizer.h"

namespace HalyxMpEncoder {

namespace {

// Layer I carries the last 64 samples of a frame into the next one's analysis.
constexpr int kLayer1Carry = 64;

// Initialize accepts other layers too, but EncodeFrame then returns 0 without touching the output.
bool IsCodedLayer(int layer) { return layer == 1 || layer == 2; }
// A 2-bit field takes 0 to 3: 4 fails the upper test, and a negative value fails the lower one,
// since its sign bits would spill over the neighbouring fields.
bool FitsBits(int value, int bits) { return value >= 0 && value < (1 << bits); }

// The header of an encoder that has not been configured: MPEG-1 Layer II at 44.1 kHz, bitrate
// index 11, stereo, no CRC, every flag clear.
constexpr FrameHeader ConstructionHeader() {
    // Value initialisation clears every field not set below; sampling frequency index 0 under
    // version 1 is the 44.1 kHz entry.
    FrameHeader h{};
    h.version = 1;
    h.layer = 2;
    h.bitrateIndex = 11;
    return h;
}

// Emphasis code 2 is reserved (ISO/IEC 11172-3, 2.4.2.3): a stream carrying it is not a valid
// stream, and decoders may refuse its frames.
constexpr int kReservedEmphasis = 2;

// Header fields are written unmasked: a value wider than its field would corrupt the fields
// before it, so such a configuration is refused rather than encoded; so is a value the field
// reserves.
bool HeaderFieldsFit(const EncoderConfig& config) {
    // With one channel the configured mode is not tested, because CopyHeaderFields replaces it
    // with kModeSingleChannel.
    return FitsBits(config.privateBit, 1) && FitsBits(config.copyright, 1) &&
           FitsBits(config.original, 1) && FitsBits(config.emphasis, 2) &&
           config.emphasis != kReservedEmphasis &&
           (FitsBits(config.mode, 2) || config.channels == 1) && FitsBits(config.modeExtension, 2);
}

}  // namespace

// The arrays have no initialisers of their own, so they are cleared here. The kernel and the stage
// set stay null until Initialize makes them, which leaves their failures for it to report.
CMpegAudioEncoder::CMpegAudioEncoder(Encoding encoding) noexcept
    : header_(ConstructionHeader()), params_{header_}, encoding_(encoding) {
    std::memset(frameInput_, 0, sizeof(frameInput_));
    std::memset(subbandSamples_, 0, sizeof(subbandSamples_));
    std::memset(jointSubbandSamples_, 0, sizeof(jointSubbandSamples_));
    std::memset(scaleFactorIndices_, 0, sizeof(scaleFactorIndices_));
    std::memset(partScaleFactorIndices_, 0, sizeof(partScaleFactorIndices_));
    std::memset(jointScaleFactorIndices_, 0, sizeof(jointScaleFactorIndices_));
    std::memset(scfsi_, 0, sizeof(scfsi_));
    std::memset(smr_, 0, sizeof(smr_));
    std::memset(bitAllocation_, 0, sizeof(bitAllocation_));
    std::memset(quantizedSamples_, 0, sizeof(quantizedSamples_));
    std::memset(stagingVector_, 0, sizeof(stagingVector_));
    std::memset(quantCoeffA_, 0, sizeof(quantCoeffA_));
    std::memset(quantCoeffB_, 0, sizeof(quantCoeffB_));
    std::memset(snrTable_, 0, sizeof(snrTable_));
}

CMpegAudioEncoder::~CMpegAudioEncoder() = default;

// Takes effect only before a kernel exists: AcquireKernel looks at the choice just once, and a
// failed Initialize may already have made the kernel.
void CMpegAudioEncoder::ForceKernel(KernelKind kind) noexcept {
    kernelForced_ = true;
    forcedKernel_ = kind;
}

// A kernel made by an Initialize that failed at a later step is reported as well.
KernelKind CMpegAudioEncoder::ChosenKernel() const noexcept {
    return kernel_ ? kernelKind_ : KernelKind::Portable;
}

// A count outside 0 to kMaxFrameBytes is ignored and the earlier one stays. Whether the bytes fit
// the real frame is settled later by FixedFieldsFitFrame.
void CMpegAudioEncoder::SetAncillaryBytes(int count) noexcept {
    if (!configured_ && count >= 0 && count <= kMaxFrameBytes) ancillaryBytes_ = count;
}

// A false return may leave the header fields changed and the kernel or stage set in place, but
// configured_ stays false, so the call can be repeated with another configuration.
bool CMpegAudioEncoder::Initialize(const EncoderConfig* config) noexcept {
    // The encoder is configured once: the stages' first-use preparations are not redone, so a
    // second configuration of a ready encoder is refused and leaves it as it was.
    if (config == nullptr || configured_) return false;
    if (!HeaderFieldsFit(*config)) return false;
    // An earlier attempt that failed may have chosen a table; choose afresh.
    params_.tableIndex = kNoAllocationTable;

    // The next steps depend on this order: the bitrate row is picked by layer and version, and the
    // frame size by the bitrate index found in that row.
    CopyHeaderFields(*config);
    SetVersionAndSamplingFrequency(config->sampleRate);
    header_.bitrateIndex = FindBitrateIndex(config->bitrate);
    if (!AcquireFilterbankBuffers()) return false;
    DeriveFrameParams(params_);
    codedChannels_ = params_.channels;
    crcEnabled_ = header_.errorProtection;
    SizeFrame();
    if (!FixedFieldsFitFrame()) return false;
    // The kernel comes before the stage set is configured, because Configure receives the routines
    // chosen with it.
    if (!AcquireKernel()) return false;
    if (!AcquireStages()) return false;
    ResetStages();
    // The model is sized by the configured bitrate, which an unlisted or zero one leaves as it
    // was given.
    if (IsCodedLayer(header_.layer) &&
        !stages_->Configure(params_,
                            SampleRateTable[header_.version][header_.samplingFrequency] * 1000.0,
                            config->bitrate * 1000.0, routines_)) {
        return false;
    }

    configured_ = true;
    return true;
}

// Any channel count other than 1 keeps the configured mode; from here on the mode, not the count,
// decides how many channels are coded.
void CMpegAudioEncoder::CopyHeaderFields(const EncoderConfig& config) {
    header_.copyright = config.copyright;
    header_.emphasis = config.emphasis;
    header_.errorProtection = config.errorProtection;
    header_.privateBit = config.privateBit;
    header_.layer = config.layer;
    header_.original = config.original;
    header_.mode = config.channels == 1 ? kModeSingleChannel : config.mode;
    header_.modeExtension = config.modeExtension;
}

void CMpegAudioEncoder::SetVersionAndSamplingFrequency(int sampleRate) {
    // An unlisted rate is labelled and sized as 44.1 kHz.
    header_.version = 1;
    // Index 0 stands for 44.1 kHz in version 1 and 22.05 kHz in version 0, so the 22050 case below
    // changes the version alone.
    header_.samplingFrequency = 0;
    switch (sampleRate) {
        case 48000:
            header_.samplingFrequency = 1;
            break;
        case 32000:
            header_.samplingFrequency = 2;
            break;
        case 22050:
            header_.version = 0;
            break;
        case 24000:
            header_.version = 0;
            header_.samplingFrequency = 1;
            break;
        case 16000:
            header_.version = 0;
            header_.samplingFrequency = 2;
            break;
        default:
            break;
    }
}

// Guards the layer - 1 index into BitrateTable. Layer 3 has a row and can be sized, although no
// frames are coded for it.
bool CMpegAudioEncoder::HasBitrateRow() const { return header_.layer >= 1 && header_.layer <= 3; }

int CMpegAudioEncoder::FindBitrateIndex(int bitrate) const {
    // The first entry of the row equal to the bitrate, else the highest. A layer outside 1..3
    // has no row and takes the fallback index.
    if (bitrate == 0 || !HasBitrateRow()) return kFallbackBitrateIndex;
    const int* row = BitrateTable[header_.version][header_.layer - 1];
    for (int i = 0; i < 15; ++i) {
        if (row[i] == bitrate) return i;
    }
    return kFallbackBitrateIndex;
}

bool CMpegAudioEncoder::AcquireFilterbankBuffers() {
    return filterbank_.AcquireWindow() && filterbank_.AcquireWorkVector();
}

void CMpegAudioEncoder::SizeFrame() {
    bitsPerSlot_ = SlotBits(header_.layer);
    samplesPerFrame_ = FrameSamples(header_.layer);
    const double rateKhz = SampleRateTable[header_.version][header_.samplingFrequency];
    const int kbps = HasBitrateRow()
                         ? BitrateTable[header_.version][header_.layer - 1][header_.bitrateIndex]
                         : 0;
    averageSlots_ = HalyxMpEncoder::AverageSlots(header_.layer, rateKhz, kbps);
    wholeSlots_ = HalyxMpEncoder::WholeSlots(averageSlots_);
    slotFraction_ = averageSlots_ - wholeSlots_;
    paddingLag_ = -slotFraction_;
    if (slotFraction_ == 0.0) header_.padding = 0;
}

// Returns false when no kernel can be had, which includes a forced kind the processor cannot run.
bool CMpegAudioEncoder::AcquireKernel() {
    // Created once per encoder: a failed attempt keeps a kernel it made for the next one.
    if (!kernel_) {
        HalyxMpEncoder::ChosenKernel chosen =
            kernelForced_ ? ChooseNamedKernel(forcedKernel_) : ChooseKernel();
        if (!chosen.kernel) return false;
        kernel_ = std::move(chosen.kernel);
        kernelKind_ = chosen.kind;
        routines_ = chosen.routines;
    }
    // The filterbank gets a plain pointer while kernel_ keeps ownership, so the kernel must not be
    // replaced without calling this again.
    filterbank_.SetKernel(kernel_.get(), routines_);
    return true;
}

bool CMpegAudioEncoder::AcquireStages() {
    if (!stages_) stages_ = CreateEncodingStages(encoding_);
    return stages_ != nullptr;
}

// The copies take their length from the member arrays, so the source tables must hold at least 17,
// 17 and 18 entries.
void CMpegAudioEncoder::ResetStages() {
    filterbank_.ResetPositions();
    std::memcpy(quantCoeffA_, kQuantCoeffA, sizeof(quantCoeffA_));
    std::memcpy(quantCoeffB_, kQuantCoeffB, sizeof(quantCoeffB_));
    std::memcpy(snrTable_, kSnrTable, sizeof(snrTable_));
    paddingSlot_ = 0;
    frameBitBudget_ = 0;
    std::memset(frameInput_, 0, sizeof(frameInput_));
}

void CMpegAudioEncoder::DeriveFrameParams(FrameParams& params) {
    params.mode = params.header.mode;
    params.channels = params.mode == kModeSingleChannel ? 1 : 2;
    // The subband limit is set before the bound, which equals it outside joint stereo: no subband
    // is then coded jointly.
    params.sblimit = params.header.layer == 2 ? SelectAllocationTable(params) : kSubbands;
    params.bound = params.mode == kModeJointStereo
                       ? JointStereoBound(params.header.layer, params.header.modeExtension)
                       : params.sblimit;
}

int CMpegAudioEncoder::SelectAllocationTable(FrameParams& params) {
    const int table = Layer2AllocationTable(params.header, params.channels);
    if (table == params.tableIndex) return params.sblimit;
    params.tableIndex = table;
    return SblimitTable[table];
}

bool CMpegAudioEncoder::FixedFieldsFitFrame() const {
    if (!IsCodedLayer(header_.layer)) return true;  // such an encoder writes no frames
    // In joint stereo the per-frame decision can fall back to bound 4, the cheapest layout.
    const int bound =
        params_.mode == kModeJointStereo ? JointStereoBound(header_.layer, 0) : params_.sblimit;
    const int crcBits = CrcBits(header_.errorProtection);
    const int bits = header_.layer == 1
                         ? FixedFieldBitsLayer1(crcBits, params_.channels, bound)
                         : FixedFieldBitsLayer2(crcBits, params_.channels, bound, params_.sblimit,
                                                AllocationTables[params_.tableIndex]);
    return bits + 8 * ancillaryBytes_ <= wholeSlots_ * bitsPerSlot_;
}

// Counts the shorts EncodeFrame reads over both channels, not samples per channel: 2304 for Layer
// II in stereo, 1152 in mono.
int CMpegAudioEncoder::GetFrameSampleCount() noexcept {
    const bool single = header_.mode == kModeSingleChannel;
    switch (header_.layer) {
        case 1:
            return single ? kLayer1FrameSamples : 2 * kLayer1FrameSamples;
        case 2:
            return single ? kLayer2FrameSamples : 2 * kLayer2FrameSamples;
        default:
            return 0;
    }
}

int CMpegAudioEncoder::GetMaxFrameBytes() noexcept { return kMaxFrameBytes; }

// Mono input fills both rows alike, though the filterbank loops read only the first.
void CMpegAudioEncoder::StageInput(const short* pcm) {
    const bool single = header_.mode == kModeSingleChannel;
    if (header_.layer == 1) {
        for (auto& channel : frameInput_) {
            // Must precede the loop below, which overwrites the source: entries 384 to 447 move to
            // 0 to 63, then the new samples fill 64 to 447. The filterbank starts at entry 0 and
            // so runs 64 samples behind the input.
            std::memmove(channel, channel + kLayer1FrameSamples, kLayer1Carry * sizeof(short));
        }
        for (int i = 0; i < kLayer1FrameSamples; ++i) {
            if (single) {
                frameInput_[0][kLayer1Carry + i] = pcm[i];
                frameInput_[1][kLayer1Carry + i] = pcm[i];
            } else {
                frameInput_[0][kLayer1Carry + i] = pcm[2 * i];
                frameInput_[1][kLayer1Carry + i] = pcm[2 * i + 1];
            }
        }
    } else if (single) {
        std::memcpy(frameInput_[0], pcm, kLayer2FrameSamples * sizeof(short));
        std::memcpy(frameInput_[1], pcm, kLayer2FrameSamples * sizeof(short));
    } else {
        for (int i = 0; i < kLayer2FrameSamples; ++i) {
            frameInput_[0][i] = pcm[2 * i];
            frameInput_[1][i] = pcm[2 * i + 1];
        }
    }
}

// Reads GetFrameSampleCount() shorts from pcm. When it returns 0, nothing has been written to out.
int CMpegAudioEncoder::EncodeFrame(const short* pcm, unsigned char* out) noexcept {
    if (pcm == nullptr || out == nullptr) return 0;
    if (!IsCodedLayer(header_.layer)) return 0;
    if (!configured_) return 0;  // no buffers or kernel to encode with

    if (!firstFrameDone_) {
        std::memset(frameInput_, 0, sizeof(frameInput_));
        firstFrameDone_ = true;
    }
    StageInput(pcm);

    // Padding: the accumulator lags the ideal slot count; a frame is padded while the lag
    // stays at or below slotFraction - 1.
    if (slotFraction_ != 0.0) {
        // With a fraction of 0.25 the threshold is -0.75 and the lag starts at -0.25. Two unpadded
        // frames take it to -0.5 and -0.75, the third is padded and brings it to 0, the fourth is
        // unpadded and returns it to -0.25: one padded frame in four.
        if (slotFraction_ - 1.0 < paddingLag_) {
            paddingSlot_ = 0;
            paddingLag_ -= slotFraction_;
        } else {
            paddingSlot_ = 1;
            paddingLag_ = paddingLag_ + 1.0 - slotFraction_;
        }
        // The header bit has to agree with the slot counted into the budget below, or a decoder
        // would look for the next frame in the wrong place.
        header_.padding = paddingSlot_;
    }
    // The caller's ancillary bytes end the frame; allocation has the bits before them.
    frameBitBudget_ = (paddingSlot_ + wholeSlots_) * bitsPerSlot_ - 8 * ancillaryBytes_;

    writer_.Begin(out);
    if (header_.layer == 1) {
        EncodeLayer1();
    } else {
        EncodeLayer2();
    }
    // Ancillary fill: the bits allocation left unspent, as zeros.
    for (int left = frameBitBudget_; left > 0; left -= 32) {
        writer_.PutBits(0, left < 32 ? left : 32);
    }
    // Byte-aligned: every frame is a whole number of bytes and so are the caller's.
    for (int i = 0; i < ancillaryBytes_; ++i) {
        writer_.PutBits(ancillaryData_ != nullptr ? ancillaryData_[i] : 0u, 8);
    }
    // The pointer serves one frame and must stay valid until here; without a new SetAncillaryData
    // call the next frame carries zeros.
    ancillaryData_ = nullptr;
    writer_.Flush();
    // The result is in slots, the unit of bitsPerSlot_, with the padding slot included.
    return wholeSlots_ + paddingSlot_;
}

void CMpegAudioEncoder::AfterAllocation() {
    // The initialiser is positional and must follow the member order of AllocatedFrame. Its
    // references let the stage change the scale factor indices, the scfsi and the bit budget in
    // place, so this has to run before the CRC is computed and anything is written.
    stages_->AfterAllocation({subbandSamples_, jointSubbandSamples_, jointScaleFactorIndices_,
                              bitAllocation_, scfsi_, params_, AllocationTables, ScaleFactorTable,
                              scaleFactorIndices_, partScaleFactorIndices_, frameBitBudget_});
}

// params_.mode is left at the configured mode on purpose of the next frame: the layer paths test
// it to decide whether joint samples are prepared, whatever mode this frame's header got.
void CMpegAudioEncoder::ApplyStereoLayout(const StereoLayout& layout) {
    header_.mode = layout.mode;
    header_.modeExtension = layout.modeExtension;
    params_.bound = layout.bound;
}

void CMpegAudioEncoder::EncodeLayer2() {
    const int n = codedChannels_;
    const int sblimit = params_.sblimit;
    const short* cursor[kMaxChannels] = {frameInput_[0], frameInput_[1]};
    for (int p = 0; p < kParts; ++p) {
        for (int g = 0; g < kGranules; ++g) {
            for (int ch = 0; ch < n; ++ch) {
                // The cursor goes in by address so that it can move on through the channel's PCM:
                // 3 parts of 12 granules of 32 samples use up the 1152. The channel index keeps
                // each channel's filter history apart.
                filterbank_.FilterBlock(&cursor[ch], stagingVector_[ch], ch,
                                        subbandSamples_[ch][p][g]);
            }
        }
    }
    ComputeScaleFactorsLayer2(subbandSamples_, scaleFactorIndices_, n, sblimit, ScaleFactorTable,
                              routines_.scaleFactorIndices);
    if (params_.mode == kModeJointStereo) {
        CombineJointStereoLayer2(subbandSamples_, jointSubbandSamples_, sblimit);
        // Taking the address presents the single joint array as an array of one channel, so the
        // same routine serves both.
        ComputeScaleFactorsLayer2(&jointSubbandSamples_, &jointScaleFactorIndices_, 1, sblimit,
                                  ScaleFactorTable, routines_.scaleFactorIndices);
    }
    stages_->Analyze(frameInput_, subbandSamples_, n, smr_, *kernel_, routines_);
    // The selection rewrites the indices a shared scale factor serves; the stage after the
    // allocation may send the parts' own again.
    std::memcpy(partScaleFactorIndices_, scaleFactorIndices_, sizeof(partScaleFactorIndices_));
    SelectScfsiLayer2(scaleFactorIndices_, scfsi_, params_);
    ApplyStereoLayout(stages_->AllocateLayer2(smr_, scfsi_, bitAllocation_, frameBitBudget_,
                                              params_, AllocationTables, snrTable_));
    AfterAllocation();
    int crc = 0;
    // Runs after the layout and the scfsi are final, because the Layer II check word covers header
    // bits, allocation and scfsi.
    if (crcEnabled_ != 0) ComputeCrcLayer2(params_, bitAllocation_, scfsi_, AllocationTables, crc);
    // From here the writes follow the bitstream order: header, CRC, allocation, scfsi and scale
    // factors, samples. Quantization may sit in between, since it writes no bits.
    WriteHeader(writer_, params_);
    if (crcEnabled_ != 0) WriteCrc(writer_, crc);
    WriteAllocationLayer2(writer_, bitAllocation_, params_, AllocationTables);
    WriteScfsiAndScaleFactorsLayer2(writer_, bitAllocation_, scfsi_, scaleFactorIndices_, params_);
    QuantizerTables tables{ScaleFactorTable, quantCoeffA_, quantCoeffB_, AllocationTables,
                           routines_.quantizePart};
    tables.quantizeRows = routines_.quantizeRows;
    QuantizeLayer2(scaleFactorIndices_, subbandSamples_, jointScaleFactorIndices_,
                   jointSubbandSamples_, bitAllocation_, quantizedSamples_, params_, tables);
    WriteSamplesLayer2(writer_, quantizedSamples_, bitAllocation_, params_, AllocationTables);
}

// Follows the Layer II path with a single part of 12 granules and no scfsi.
// partScaleFactorIndices_ is not filled here, so the step after allocation sees the zeros set at
// construction.
void CMpegAudioEncoder::EncodeLayer1() {
    const int n = codedChannels_;
    const short* cursor[kMaxChannels] = {frameInput_[0], frameInput_[1]};
    for (int g = 0; g < kGranules; ++g) {
        for (int ch = 0; ch < n; ++ch) {
            filterbank_.FilterBlock(&cursor[ch], stagingVector_[ch], ch, subbandSamples_[ch][0][g]);
        }
    }
    ComputeScaleFactorsLayer1(subbandSamples_, scaleFactorIndices_, n, ScaleFactorTable,
                              routines_.scaleFactorIndices);
    if (params_.mode == kModeJointStereo) {
        CombineJointStereoLayer1(subbandSamples_, jointSubbandSamples_);
        ComputeScaleFactorsLayer1(&jointSubbandSamples_, &jointScaleFactorIndices_, 1,
                                  ScaleFactorTable, routines_.scaleFactorIndices);
    }
    stages_->Analyze(frameInput_, subbandSamples_, n, smr_, *kernel_, routines_);
    // Allocation takes its bits out of frameBitBudget_ by reference, and its layout must be
    // applied before the CRC and the header use the mode and bound.
    ApplyStereoLayout(
        stages_->AllocateLayer1(smr_, bitAllocation_, frameBitBudget_, params_, snrTable_));
    AfterAllocation();
    int crc = 0;
    if (crcEnabled_ != 0) ComputeCrcLayer1(params_, bitAllocation_, crc);
    WriteHeader(writer_, params_);
    if (crcEnabled_ != 0) WriteCrc(writer_, crc);
    WriteAllocationLayer1(writer_, bitAllocation_, params_);
    WriteScaleFactorsLayer1(writer_, scaleFactorIndices_, bitAllocation_, params_);
    QuantizerTables tables{ScaleFactorTable, quantCoeffA_, quantCoeffB_, AllocationTables,
                           routines_.quantizePart};
    tables.quantizeRows = routines_.quantizeRows;
    QuantizeLayer1(scaleFactorIndices_, subbandSamples_, jointScaleFactorIndices_,
                   jointSubbandSamples_, bitAllocation_, quantizedSamples_, params_, tables);
    WriteSamplesLayer1(writer_, quantizedSamples_, bitAllocation_, params_);
}

// Works only for an object made with new, as CreateMpEncoder does; the pointer must not be used
// afterwards.
void CMpegAudioEncoder::Release() noexcept { delete this; }

}  // namespace HalyxMpEncoder
