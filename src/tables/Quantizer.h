// Quantizer coefficients, SNR per quantizer and the joint-stereo bounds.
#pragma once

namespace HalyxMpEncoder {

// Quantizer coefficients A and B by quantization class 0..16: the Layer II quantizer table of
// ISO/IEC 11172-3 Annex C (informative encoding), as printed there to nine decimals. Classes
// 4..9 are exact (A = 1 - 2^-c, B = -2^-c); from class 10 on the printed roundings are kept.
constexpr double kQuantCoeffA[17] = {
    0.750000000, 0.625000000, 0.875000000, 0.562500000, 0.937500000, 0.968750000,
    0.984375000, 0.992187500, 0.996093750, 0.998046875, 0.999023438, 0.999511719,
    0.999755859, 0.999877930, 0.999938965, 0.999969482, 0.999984741,
};
constexpr double kQuantCoeffB[17] = {
    -0.250000000, -0.375000000, -0.125000000, -0.437500000, -0.062500000, -0.031250000,
    -0.015625000, -0.007812500, -0.003906250, -0.001953125, -0.000976563, -0.000488281,
    -0.000244141, -0.000122070, -0.000061035, -0.000030518, -0.000015259,
};
static_assert(sizeof(kQuantCoeffA) == sizeof(kQuantCoeffB), "one A and one B per class");

// Signal-to-noise ratio in dB of each quantizer, the Layer II SNR table of ISO/IEC
// 11172-3 Annex C.
// Index 0: no quantizer; index c + 1: quantization class c.
constexpr double kSnrTable[18] = {
    0.00,  7.00,  11.00, 16.00, 20.84, 25.28, 31.59, 37.75, 43.84,
    49.89, 55.93, 61.96, 67.98, 74.01, 80.03, 86.05, 92.01, 98.01,
};
static_assert(sizeof(kSnrTable) / sizeof(kSnrTable[0]) == 18, "none plus 17 classes");

// Quantization class of a Layer I allocation value a = 1..14 (2^(a+1) - 1 levels).
constexpr int Layer1QuantClass(int a) { return a == 1 ? 0 : (a == 2 ? 2 : a + 1); }

// First subband coded jointly for a mode extension of Layers I and II (ISO/IEC 11172-3,
// 2.4.2.3 mode_extension); -1 for a mode extension outside 0..3.
constexpr int JointStereoBound(int layer, int modeExtension) {
    return (layer == 1 || layer == 2) && modeExtension >= 0 && modeExtension <= 3
               ? 4 * (modeExtension + 1)
               : -1;
}

}  // namespace HalyxMpEncoder
