// Layer II bit allocation tables.
#pragma once

namespace HalyxMpEncoder {

// One row of a Layer II allocation table. Entry 0 of a subband carries its nbal in `bits`.
struct AllocationEntry {
    int steps;       // quantization levels; 0 for entry 0
    int bits;        // entry 0: width nbal of the allocation field; else bits of one codeword
    int group;       // 1: three samples share one codeword; 3: one codeword each; 0 for entry 0
    int quantClass;  // quantization class 0..16; 0 for entry 0
};

constexpr int kAllocationTableCount = 5;
constexpr int kAllocationEntries = 16;

// Subbands coded by allocation tables 0..4.
constexpr int kSblimitTable[kAllocationTableCount] = {27, 30, 8, 12, 30};

using AllocationTable = AllocationEntry[32][kAllocationEntries];

namespace alloc_detail {

// The quantization classes: levels, grouping and codeword bits (the Layer II classes of
// quantization of ISO/IEC 11172-3).
// Classes 0, 1 and 3 (3, 5 and 9 levels) are grouped; class c >= 4 has 2^c - 1 levels.
constexpr AllocationEntry ClassEntry(int c) {
    switch (c) {
        case 0:
            return {3, 5, 1, 0};
        case 1:
            return {5, 7, 1, 1};
        case 2:
            return {7, 3, 3, 2};
        case 3:
            return {9, 10, 1, 3};
        default:
            return {(1 << c) - 1, c, 3, c};
    }
}

// Quantization class of a number of levels.
constexpr int ClassOfLevels(int levels) {
    switch (levels) {
        case 3:
            return 0;
        case 5:
            return 1;
        case 7:
            return 2;
        case 9:
            return 3;
        default: {
            int c = 4;
            while ((1 << c) - 1 != levels) ++c;
            return c;
        }
    }
}

// A run of subbands that share nbal and the list of levels for allocation values 1, 2, ...
struct SubbandRange {
    int first;
    int last;
    int nbal;
    int levels[15];
};

constexpr int kLevelsA0[15] = {3,   7,    15,   31,   63,   127,   255,  511,
                               1023, 2047, 4095, 8191, 16383, 32767, 65535};
constexpr int kLevelsA3[15] = {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191,
                               65535};
constexpr int kLevelsA11[15] = {3, 5, 7, 9, 15, 31, 65535};
constexpr int kLevelsA23[15] = {3, 5, 65535};
constexpr int kLevelsC0[15] = {3,   5,    9,    15,   31,   63,    127,  255,
                               511, 1023, 2047, 4095, 8191, 16383, 32767};
constexpr int kLevelsC2[15] = {3, 5, 9, 15, 31, 63, 127};
constexpr int kLevelsLsf0[15] = {3,   5,    7,    9,    15,   31,    63,   127,
                                 255, 511, 1023, 2047, 4095, 8191, 16383};
constexpr int kLevelsLsf11[15] = {3, 5, 9};

template <int N>
constexpr void Fill(AllocationTable& table, const int (&levels)[N], int first, int last,
                    int nbal) {
    for (int sb = first; sb <= last; ++sb) {
        table[sb][0] = {0, nbal, 0, 0};
        for (int a = 1; a < (1 << nbal); ++a) table[sb][a] = ClassEntry(ClassOfLevels(levels[a - 1]));
    }
}

struct Tables {
    AllocationTable t[kAllocationTableCount] = {};
};

constexpr Tables Build() {
    Tables r{};
    // Table 0: ISO/IEC 11172-3 Table 3-B.2a; table 1: Table 3-B.2b (3-B.2a plus 27..29).
    for (int k = 0; k < 2; ++k) {
        Fill(r.t[k], kLevelsA0, 0, 2, 4);
        Fill(r.t[k], kLevelsA3, 3, 10, 4);
        Fill(r.t[k], kLevelsA11, 11, 22, 3);
        Fill(r.t[k], kLevelsA23, 23, k == 0 ? 26 : 29, 2);
    }
    // Table 2: Table 3-B.2c; table 3: Table 3-B.2d.
    Fill(r.t[2], kLevelsC0, 0, 1, 4);
    Fill(r.t[2], kLevelsC2, 2, 7, 3);
    Fill(r.t[3], kLevelsC0, 0, 1, 4);
    Fill(r.t[3], kLevelsC2, 2, 11, 3);
    // Table 4: the Layer II table for the lower sampling frequencies, ISO/IEC 13818-3.
    Fill(r.t[4], kLevelsLsf0, 0, 3, 4);
    Fill(r.t[4], kLevelsC2, 4, 10, 3);
    Fill(r.t[4], kLevelsLsf11, 11, 29, 2);
    return r;
}

}  // namespace alloc_detail

// AllocationTables[table][subband][allocation value]; entries from 2^nbal upward and subbands
// from the table's limit upward are all zero.
constexpr alloc_detail::Tables kAllocationTables = alloc_detail::Build();
static_assert(sizeof(kAllocationTables.t) == 5 * 32 * 16 * sizeof(AllocationEntry), "5x32x16");

}  // namespace HalyxMpEncoder
