/*
 * Decides what MPEG stream an input becomes, in three steps that fill one StreamPlan: channels and
 * mode, then sampling rate, then bitrate. The order matters, because the bitrate step reads the
 * coded channel count and the output rate that the first two have stored. Each step returns false
 * after reporting an error on the console, and that ends the planning. Conversions that are
 * allowed, such as mixing or resampling, are only announced here; the plan records their outcome.
 */
#include "StreamPlan.h"

#include <vector>

#include "Formats.h"

namespace mpenc_cli {

namespace {

// The channel mode and coded channels; inputs of more than two channels only with --downmix.
bool PlanChannels(const Options& o, int channels, const std::string& in, CConsole& console,
                  StreamPlan& plan) {
    // Only inputs of more than two channels need the option: a stereo input with mono mode gets
    // past this test and is mixed down below.
    if (channels > 2 && !o.downmix) {
        console.Error(in, "has " + std::to_string(channels) +
                              " channels; MPEG audio carries one or two (use --downmix to mix "
                              "them down)");
        return false;
    }
    plan.mode = o.mode;
    // Without a mode from the options, one channel gives mono and any other count joint stereo, so
    // 6 channels with --downmix are coded as 2.
    if (plan.mode == kModeDefault) plan.mode = channels == 1 ? kModeMono : kModeJoint;
    plan.coded = plan.mode == kModeMono ? 1 : 2;
    if (channels == 1 && plan.coded == 2) {
        console.Verbose(in, std::string("mono input: both channels of the ") + ModeName(plan.mode) +
                                " stream carry it");
    } else if (channels != plan.coded) {
        // Reached when there are more input channels than coded ones, for example 2 to 1 or 6 to
        // 2.
        console.Verbose(in, "mixing " + std::to_string(channels) + " channels down to " +
                                (plan.coded == 1 ? "mono" : "stereo"));
    }
    return true;
}

// The input's rate, or the nearest one the format carries unless --no-resample forbids it.
bool PlanRate(const Options& o, int rate, const std::string& in, CConsole& console,
              StreamPlan& plan) {
    plan.rate = rate;
    // An outRate of 0 means no rate was asked for. One equal to the input's rate matches neither
    // branch, so the input's rate stands.
    if (o.outRate != 0 && o.outRate != rate) {
        if (o.noResample) {
            console.Error(in, "its sampling rate, " + std::to_string(rate) + " Hz, is not the " +
                                  std::to_string(o.outRate) +
                                  " Hz of --rate, and --no-resample forbids resampling it");
            return false;
        }
        console.Notice(in, "resampling " + std::to_string(rate) + " Hz to " +
                               std::to_string(o.outRate) + " Hz");
        plan.rate = o.outRate;
    } else if (o.outRate == 0 && !IsSupportedRate(rate)) {
        const int target = NearestSupportedRate(rate);
        if (o.noResample) {
            console.Error(in, "its sampling rate, " + std::to_string(rate) +
                                  " Hz, is not one MPEG audio carries (16000, 22050, 24000, "
                                  "32000, 44100, 48000 Hz), and --no-resample forbids "
                                  "resampling it to " +
                                  std::to_string(target) + " Hz");
            return false;
        }
        console.Notice(
            in, "resampling " + std::to_string(rate) + " Hz to " + std::to_string(target) + " Hz");
        plan.rate = target;
    }
    // Taken from the output rate, not the input's: 48000 Hz resampled to 24000 Hz is planned as
    // MPEG-2 LSF. PlanBitrate picks its row by this flag.
    plan.mpeg1 = IsMpeg1Rate(plan.rate);
    return true;
}

// The chosen or default bitrate, which the layer's row at this rate must carry.
bool PlanBitrate(const Options& o, const std::string& in, CConsole& console, StreamPlan& plan) {
    const std::vector<int>& row = Bitrates(o.layer, plan.mpeg1);
    // A bitrate of 0 in the options asks for the default, which goes through the same checks as a
    // chosen one.
    plan.bitrate = o.bitrate != 0 ? o.bitrate : DefaultBitrate(o.layer, plan.rate, plan.coded);
    bool carried = false;
    for (int b : row) carried = carried || b == plan.bitrate;
    if (!carried) {
        console.Error(in, std::string(LayerName(o.layer)) + " at " + std::to_string(plan.rate) +
                              " Hz cannot carry " + std::to_string(plan.bitrate) +
                              " kbit/s; choose one of: " + JoinBitrates(row));
        return false;
    }
    // A bitrate can be in the row and still be refused for this number of coded channels;
    // allowNonstandard skips only this second check, not the one above.
    if (!o.allowNonstandard && IsNonstandardPair(o.layer, plan.rate, plan.coded, plan.bitrate)) {
        std::vector<int> allowed;
        // Filters the row with the same test, so the message suggests only bitrates that would
        // pass it.
        for (int b : row) {
            if (!IsNonstandardPair(o.layer, plan.rate, plan.coded, b)) allowed.push_back(b);
        }
        console.Error(in, std::string(LayerName(o.layer)) + " at " + std::to_string(plan.rate) +
                              " Hz does not allow " + std::to_string(plan.bitrate) +
                              " kbit/s in " + ModeName(plan.mode) +
                              " (libmad and other decoders refuse the pair); choose one of: " +
                              JoinBitrates(allowed) + ", or --allow-nonstandard to encode it");
        return false;
    }
    return true;
}

}  // namespace

bool PlanStream(const Options& o, int channels, int rate, const std::string& in, CConsole& console,
                StreamPlan& plan) {
    // The && chain stops at the first refusal, so one error is reported and the plan is left
    // partly filled; use it only after true.
    return PlanChannels(o, channels, in, console, plan) && PlanRate(o, rate, in, console, plan) &&
           PlanBitrate(o, in, console, plan);
}

const char* LayerName(int layer) { return layer == 1 ? "Layer I" : "Layer II"; }

std::string DescribeStream(const StreamPlan& plan, int layer) {
    return std::string("MPEG-") + (plan.mpeg1 ? "1" : "2 LSF") + " " + LayerName(layer) + ", " +
           std::to_string(plan.rate) + " Hz, " + ModeName(plan.mode) + ", " +
           std::to_string(plan.bitrate) + " kbit/s";
}

}  // namespace mpenc_cli
