#include "api/EncodingStages.h"

#include <cstring>
#include <new>

#include "allocation/BitAllocation.h"
#include "improved/AllRatePsyModel.h"
#include "improved/AllRateTuning.h"
#include "improved/FittedScaleFactors.h"
#include "improved/IntensityScaleFactors.h"
#include "improved/LeftoverScaleFactors.h"
#include "improved/SteadyStereoAllocation.h"
#include "psymodel/PsyModel2.h"
#include "tables/Quantizer.h"

namespace HalyxMpEncoder {

namespace {

// Model 2 and the reference allocation.
class CReferenceStages final : public IEncodingStages {
public:
    CReferenceStages() { std::memset(history_, 0, sizeof(history_)); }

    bool Configure(const FrameParams& params, double sampleRate, double,
                   const VectorRoutines& routines) override {
        model_.ResetWorkingState();
        allocator_.SetKeySearch(
            {routines.lowestOfEight, routines.findLowestKey, routines.ladderSearch});
        layer_ = params.header.layer;
        sampleRate_ = sampleRate;
        return true;
    }

    void Analyze(const FrameInput& input, const SubbandSamples&, int channels, SmrTable& smr,
                 CHxDSP& kernel, const VectorRoutines& routines) override {
        for (int ch = 0; ch < channels; ++ch) {
            model_.AnalyzeModel2(input[ch], history_[ch], ch, layer_, smr[ch], sampleRate_, kernel,
                                 routines);
        }
    }

    StereoLayout AllocateLayer1(const SmrTable& smr, BitAllocation& allocation, int& frameBitBudget,
                                const FrameParams& params, const double* snrTable) override {
        return allocator_.AllocateBitsLayer1(smr, allocation, frameBitBudget, params, snrTable);
    }

    StereoLayout AllocateLayer2(const SmrTable& smr, const ScfsiTable& scfsi,
                                BitAllocation& allocation, int& frameBitBudget,
                                const FrameParams& params, const AllocationTable* allocationTables,
                                const double* snrTable) override {
        return allocator_.AllocateBitsLayer2(smr, scfsi, allocation, frameBitBudget, params,
                                             allocationTables, snrTable);
    }

    void AfterAllocation(const AllocatedFrame&) override {}

private:
    CPsyModel2 model_;
    short history_[kMaxChannels][kModel2HistoryLength];
    CBitAllocator allocator_;
    int layer_ = 2;
    double sampleRate_ = 0.0;
};

// Bits per sample and channel (bitrate over sample rate and channels) up to which an MPEG-1
// Layer II stream spends all its unspent bits on the parts' own scale factors (48 kHz stereo
// 192 kbit/s), and from which it spends none (44.1 kHz stereo 192 lies above), on a line
// between. Measurements: bench/TUNING.md entry 46.
constexpr double kLeftoverUntilBitsPerSample = 2.0;
constexpr double kLeftoverNoneFromBitsPerSample = 2.15;

// Layer II streams fit their scale factors to the quantizers, by at most kFitSteps steps of the
// table (2 dB each): fully up to 24 kHz at every bitrate, and from 32 kHz fully up to
// kFitFullUntilBitsPerSample (44.1 kHz stereo 224 kbit/s), not at all from
// kFitNoneFromBitsPerSample (48 kHz stereo 256 lies above), on a line between; between 24 and
// 32 kHz that limit fades in on a line in the sampling frequency. Where the fit is partial a
// smaller factor must lower the error by that much more. Above the limit it took the peaks of
// the transient and bell items (clicks 0.09 lower at 32 kHz stereo 192 and 224, tubular 0.06
// at 44.1 kHz stereo 256) and the means gained little. Measurements: bench/TUNING.md entries
// 58, 71.
constexpr int kFitSteps = 1;
constexpr double kFitEveryBitrateUpToRate = 24000.0;
constexpr double kFitLimitedFromRate = 32000.0;
constexpr double kFitFullUntilBitsPerSample = 2.55;
constexpr double kFitNoneFromBitsPerSample = 2.65;

// The all-rate model, the steady-stereo allocator and energy-matched intensity scale factors.
class CImprovedStages final : public IEncodingStages {
public:
    bool Configure(const FrameParams& params, double sampleRate, double bitrate,
                   const VectorRoutines& routines) override {
        allocator_.SetKeySearch(
            {routines.lowestOfEight, routines.findLowestKey, routines.ladderSearch});
        quantizedEnergy_ = routines.quantizedEnergy;
        intensitySnrs_.SetRoutine(routines.intensitySums);
        // Layer II codes jointly, whatever the budget, the subbands where intensity coding
        // leaves no audible error (see CSteadyStereoAllocator).
        maskedIntensity_ = params.header.layer == 2;
        sblimit_ = params.sblimit;
        // Layer II sends the parts' own scale factors with the bits the allocation leaves (see
        // SpendLeftoverOnScaleFactors): below 32 kHz at every rate, where the tables cap the
        // classes of subbands 11 and up and the own factors refine what no further step can;
        // from 32 kHz up to kLeftoverUntilBitsPerSample, less of them up to
        // kLeftoverNoneFromBitsPerSample, past which the noise is already far under the mask
        // and the grades measured level or lower.
        const double bitsPerSample = bitrate / (sampleRate * params.channels);
        leftoverShare_ = 0.0;
        if (params.header.layer == 2) {
            leftoverShare_ = params.header.version == 0
                                 ? 1.0
                                 : OnLine(bitsPerSample, kLeftoverUntilBitsPerSample,
                                          kLeftoverNoneFromBitsPerSample, 1.0, 0.0);
        }
        // Layer II fits each factor it sends to its subband's quantizer (see
        // FitScaleFactorsToQuantizers), up to kFitSteps table steps below the peak's, where
        // the smaller factor's error is below fitRatio_ times the own factor's.
        fitRatio_ = 0.0f;
        if (params.header.layer == 2) {
            const double limited =
                OnLine(sampleRate, kFitEveryBitrateUpToRate, kFitLimitedFromRate, 0.0, 1.0);
            const double past = OnLine(bitsPerSample, kFitFullUntilBitsPerSample,
                                       kFitNoneFromBitsPerSample, 0.0, 1.0);
            fitRatio_ = static_cast<float>(1.0 - limited * past);
        }
        return model_.Configure(sampleRate, params.header.layer, bitrate, params.channels);
    }

    // The all-rate model has a transform of its own: the kernel is not needed.
    void Analyze(const FrameInput& input, const SubbandSamples& subbands, int channels,
                 SmrTable& smr, CHxDSP&, const VectorRoutines& routines) override {
        for (int ch = 0; ch < channels; ++ch) {
            model_.Analyze(input[ch], subbands[ch], ch, smr[ch], routines);
        }
        if (channels == 2 && maskedIntensity_) {
            intensitySnrs_.Begin(2, subbands, JointStereoBound(2, 0), sblimit_);
        }
    }

    StereoLayout AllocateLayer1(const SmrTable& smr, BitAllocation& allocation, int& frameBitBudget,
                                const FrameParams& params, const double* snrTable) override {
        return allocator_.AllocateLayer1(smr, allocation, frameBitBudget, params, snrTable);
    }

    StereoLayout AllocateLayer2(const SmrTable& smr, const ScfsiTable& scfsi,
                                BitAllocation& allocation, int& frameBitBudget,
                                const FrameParams& params, const AllocationTable* allocationTables,
                                const double* snrTable) override {
        return allocator_.AllocateLayer2(smr, scfsi, allocation, frameBitBudget, params,
                                         allocationTables, snrTable,
                                         maskedIntensity_ ? &intensitySnrs_ : nullptr);
    }

    // A joint-stereo frame's scale factors in the subbands coded jointly keep each channel's
    // energy.
    void AfterAllocation(const AllocatedFrame& f) override {
        if (leftoverShare_ > 0.0) {
            // A share of 1 passes the whole budget: the product is exact.
            int spendable = static_cast<int>(f.frameBitBudget * leftoverShare_);
            const int kept = f.frameBitBudget - spendable;
            SpendLeftoverOnScaleFactors(f.allocation, f.partIndices, f.params, f.scfsi, f.indices,
                                        spendable);
            f.frameBitBudget = kept + spendable;
        }
        if (fitRatio_ > 0.0f) {
            FitScaleFactorsToQuantizers(f.samples, f.allocation, f.scfsi, f.params,
                                        f.allocationTables[f.params.tableIndex], f.scaleFactorTable,
                                        kFitSteps, fitRatio_, f.indices);
        }
        if (f.params.header.mode != kModeJointStereo) return;
        MatchIntensityScaleFactors(f.params.header.layer, f.samples, f.jointSamples, f.jointIndices,
                                   f.allocation, f.scfsi, f.params, f.allocationTables,
                                   f.scaleFactorTable, f.indices, quantizedEnergy_);
    }

private:
    CAllRatePsyModel model_;
    CSteadyStereoAllocator allocator_;
    bool maskedIntensity_ = false;
    int sblimit_ = kSubbands;
    double leftoverShare_ = 0.0;  // of the unspent bits, for the parts' own scale factors
    float fitRatio_ = 0.0f;       // FitScaleFactorsToQuantizers's bar, 0: not run
    QuantizedEnergyFn quantizedEnergy_ = nullptr;  // the table's, for the intensity factors
    // The frame's intensity SNRs, where maskedIntensity_: read by the allocation, while the
    // frame's subband samples are those Analyze had.
    CIntensitySnrs intensitySnrs_;
};

}  // namespace

std::unique_ptr<IEncodingStages> CreateEncodingStages(Encoding encoding) {
    if (encoding == Encoding::Improved) {
        return std::unique_ptr<IEncodingStages>(new (std::nothrow) CImprovedStages());
    }
    return std::unique_ptr<IEncodingStages>(new (std::nothrow) CReferenceStages());
}

}  // namespace HalyxMpEncoder
