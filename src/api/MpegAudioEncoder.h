// CMpegAudioEncoder: the encoder object behind IHxMpEncoder. One large fixed-size object: every
// array the stages exchange is a member, so nothing is allocated while frames are encoded.
#pragma once

#include <memory>

#include "api/EncodingStages.h"
#include "bitstream/BitWriter.h"
#include "dsp/DspSelect.h"
#include "filterbank/Polyphase.h"
#include "frame/FrameArrays.h"
#include "frame/FrameHeader.h"
#include "frame/FrameParams.h"
#include "mpenc/MpEncoder.h"
#include "tables/MpegAudio.h"

namespace HalyxMpEncoder {

class CMpegAudioEncoder : public CMPEGAudio, public IHxMpEncoder {
public:
    // An encoder of the given encoding; CreateMpEncoder makes the reference one.
    explicit CMpegAudioEncoder(Encoding encoding = Encoding::Reference) noexcept;
    ~CMpegAudioEncoder() override;

    bool Initialize(const EncoderConfig* config) noexcept override;
    int GetFrameSampleCount() noexcept override;
    int GetMaxFrameBytes() noexcept override;
    int EncodeFrame(const short* pcm, unsigned char* out) noexcept override;
    void Release() noexcept override;

    // Output buffer bytes one EncodeFrame call needs: the longest frame (1728 bytes) plus the
    // bit writer's final word store, with room to spare.
    static constexpr int kMaxFrameBytes = 4096;

    // Internal switch for tests and benchmarks: Initialize uses this kernel instead of the
    // probed one, and fails when the processor cannot run it.
    void ForceKernel(KernelKind kind) noexcept;
    // The kernel chosen by Initialize; Portable before one exists.
    KernelKind ChosenKernel() const noexcept;
    Encoding EncodingKind() const noexcept { return encoding_; }
    // Internal switch: every frame ends in `count` bytes of ancillary data, taken off the
    // frame's audio bits (0 unless set); ignored once the encoder is configured, which fails
    // when the frame cannot hold its fixed fields and the bytes.
    void SetAncillaryBytes(int count) noexcept;
    // The bytes of the next frame's ancillary data, AncillaryBytes() of them, read during
    // the next EncodeFrame; null writes zeros.
    void SetAncillaryData(const unsigned char* bytes) noexcept { ancillaryData_ = bytes; }
    int AncillaryBytes() const noexcept { return ancillaryBytes_; }

    // Read-only views for tests.
    const FrameHeader& Header() const noexcept { return header_; }
    const FrameParams& Params() const noexcept { return params_; }
    int WholeSlots() const noexcept { return wholeSlots_; }
    double SlotFraction() const noexcept { return slotFraction_; }
    double AverageSlots() const noexcept { return averageSlots_; }
    const SubbandSamples& Subbands() const noexcept { return subbandSamples_; }

private:
    // The steps of Initialize, in order.
    void CopyHeaderFields(const EncoderConfig& config);
    void SetVersionAndSamplingFrequency(int sampleRate);
    bool HasBitrateRow() const;
    int FindBitrateIndex(int bitrate) const;
    bool AcquireFilterbankBuffers();
    // Frame geometry and the padding schedule's start.
    void SizeFrame();
    bool AcquireKernel();
    // The stage set of the encoding, made on the first attempt and kept.
    bool AcquireStages();
    // What every configuration starts from: filterbank positions, coefficient copies, the
    // model's working state and the frame state.
    void ResetStages();
    // Fills mode, channels, sblimit and bound from the header.
    void DeriveFrameParams(FrameParams& params);
    // Chooses the Layer II allocation table and returns its subband limit.
    int SelectAllocationTable(FrameParams& params);
    // Whether the fixed fields of the configuration fit its shortest frame.
    bool FixedFieldsFitFrame() const;
    // Copies the frame's PCM into frameInput_ by the header's mode and layer.
    void StageInput(const short* pcm);
    // Puts bit allocation's choice for this frame into the header and the bound.
    void ApplyStereoLayout(const StereoLayout& layout);
    void EncodeLayer1();
    void EncodeLayer2();
    // The stage set's step after allocation, on this frame's arrays.
    void AfterAllocation();

    FrameHeader header_;
    FrameParams params_;
    int crcEnabled_ = 0;       // the configured errorProtection
    int codedChannels_ = 0;    // copy of params_.channels that the pipeline loops over
    bool configured_ = false;  // a successful Initialize has run

    // Frame size arithmetic.
    int bitsPerSlot_ = 0;
    int samplesPerFrame_ = 0;
    double averageSlots_ = 0.0;
    int wholeSlots_ = 0;
    double slotFraction_ = 0.0;
    double paddingLag_ = 0.0;

    // Frame state.
    FrameInput frameInput_;
    int paddingSlot_ = 0;
    int frameBitBudget_ = 0;
    int ancillaryBytes_ = 0;                        // the caller's bytes at each frame's end
    const unsigned char* ancillaryData_ = nullptr;  // the next frame's, or null for zeros
    bool firstFrameDone_ = false;

    // Stage arrays.
    alignas(16) SubbandSamples subbandSamples_;
    alignas(16) JointSubbandSamples jointSubbandSamples_;
    ScaleFactorIndices scaleFactorIndices_;
    ScaleFactorIndices partScaleFactorIndices_;  // Layer II: before the scfsi selection
    JointScaleFactorIndices jointScaleFactorIndices_;
    ScfsiTable scfsi_;
    SmrTable smr_;
    BitAllocation bitAllocation_;
    QuantizedSamples quantizedSamples_;
    alignas(16) float stagingVector_[kMaxChannels][512];

    // Coefficient tables copied by Initialize.
    double quantCoeffA_[17];
    double quantCoeffB_[17];
    double snrTable_[18];

    // Declared before the filterbank so that destruction frees the filterbank's window and
    // work buffers first, then the kernel.
    std::unique_ptr<CHxDSP> kernel_;
    KernelKind kernelKind_ = KernelKind::Portable;
    VectorRoutines routines_;  // chosen with the kernel
    bool kernelForced_ = false;
    KernelKind forcedKernel_ = KernelKind::Portable;

    CPolyphaseFilterbank filterbank_;
    BitWriter writer_;

    // The model, the allocation and the step after it, of the one encoding this encoder codes.
    Encoding encoding_;
    std::unique_ptr<IEncodingStages> stages_;
};

}  // namespace HalyxMpEncoder
