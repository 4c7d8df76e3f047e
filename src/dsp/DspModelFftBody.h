// The loops of the improved model's transform (DspModelFft.h), included by each file that
// compiles them for its instruction set; Isa tells the copies apart.
#pragma once

#include "dsp/DspModelFft.h"

namespace HalyxMpEncoder {

// One stage of the Stockham transform of n complex values (split into real and imaginary
// arrays): for p < m, q < s, with a = x[q + s p], b = x[q + s (p + m)]:
// y[q + 2 s p] = a + b, y[q + s (2 p + 1)] = (a - b) w_p. The stages run two to a pass
// (StagePair, s = 1, 4, 16, 64) and the last (s = 256) alone; with s = 1 the pass's loop over
// p is the one that vectorises, from s = 4 on its loops over q.
template <typename Isa>
void LaterStage(const float* __restrict ar, const float* __restrict ai, float* __restrict br,
                float* __restrict bi, const float* __restrict wr, const float* __restrict wi, int m,
                int s) {
    for (int p = 0; p < m; ++p) {
        const float cr = wr[p];
        const float ci = wi[p];
        for (int q = 0; q < s; ++q) {
            const float a0r = ar[s * p + q];
            const float a0i = ai[s * p + q];
            const float a1r = ar[s * (p + m) + q];
            const float a1i = ai[s * (p + m) + q];
            const float dr = a0r - a1r;
            const float di = a0i - a1i;
            br[2 * s * p + q] = a0r + a1r;
            bi[2 * s * p + q] = a0i + a1i;
            br[2 * s * p + s + q] = dr * cr - di * ci;
            bi[2 * s * p + s + q] = dr * ci + di * cr;
        }
    }
}

// Two later stages in one pass, (m, s) and then (m / 2, 2 s), each value kept in registers
// between them: the operations are the two stages' own, so the results are theirs, for half
// the loads and stores. With s a constant (1, 4, 16 or 64) the columns compile to straight vector
// code without a loop's set-up per group, and the compiler sees that the four output columns of
// a group are s apart.
template <typename Isa, int s>
void StagePair(const float* __restrict ar, const float* __restrict ai, float* __restrict br,
               float* __restrict bi, const float* __restrict war, const float* __restrict wai,
               const float* __restrict wbr, const float* __restrict wbi, int m) {
    const int h = m / 2;
    for (int p = 0; p < h; ++p) {
        const float c0r = war[p];
        const float c0i = wai[p];
        const float c1r = war[p + h];
        const float c1i = wai[p + h];
        const float cbr = wbr[p];
        const float cbi = wbi[p];
        for (int q = 0; q < s; ++q) {
            const float a0r = ar[s * p + q];
            const float a0i = ai[s * p + q];
            const float b0r = ar[s * (p + m) + q];
            const float b0i = ai[s * (p + m) + q];
            const float a1r = ar[s * (p + h) + q];
            const float a1i = ai[s * (p + h) + q];
            const float b1r = ar[s * (p + h + m) + q];
            const float b1i = ai[s * (p + h + m) + q];
            const float s0r = a0r + b0r;
            const float s0i = a0i + b0i;
            const float e0r = a0r - b0r;
            const float e0i = a0i - b0i;
            const float d0r = e0r * c0r - e0i * c0i;
            const float d0i = e0r * c0i + e0i * c0r;
            const float s1r = a1r + b1r;
            const float s1i = a1i + b1i;
            const float e1r = a1r - b1r;
            const float e1i = a1i - b1i;
            const float d1r = e1r * c1r - e1i * c1i;
            const float d1i = e1r * c1i + e1i * c1r;
            const float fr = s0r - s1r;
            const float fi = s0i - s1i;
            const float gr = d0r - d1r;
            const float gi = d0i - d1i;
            br[4 * s * p + q] = s0r + s1r;
            bi[4 * s * p + q] = s0i + s1i;
            br[4 * s * p + s + q] = d0r + d1r;
            bi[4 * s * p + s + q] = d0i + d1i;
            br[4 * s * p + 2 * s + q] = fr * cbr - fi * cbi;
            bi[4 * s * p + 2 * s + q] = fr * cbi + fi * cbr;
            br[4 * s * p + 3 * s + q] = gr * cbr - gi * cbi;
            bi[4 * s * p + 3 * s + q] = gr * cbi + gi * cbr;
        }
    }
}

// Bin k of the real transform from Z, the transform of the packed values:
// E + W^k O with E = (Z[k] + conj Z[n - k]) / 2, O = -i (Z[k] - conj Z[n - k]) / 2 and
// W = exp(-pi i / n), for 0 < k < n.
template <typename Isa>
void Separate(const float* __restrict zr, const float* __restrict zi, const float* __restrict sr,
              const float* __restrict si, float* __restrict outRe, float* __restrict outIm,
              float* __restrict energy, int n) {
    for (int k = 1; k < n; ++k) {
        const float cr = zr[n - k];
        const float ci = zi[n - k];
        const float er = 0.5f * (zr[k] + cr);
        const float ei = 0.5f * (zi[k] - ci);
        const float orr = 0.5f * (zi[k] + ci);
        const float oi = 0.5f * (cr - zr[k]);
        const float re = er + (sr[k] * orr - si[k] * oi);
        const float im = ei + (sr[k] * oi + si[k] * orr);
        outRe[k] = re;
        outIm[k] = im;
        energy[k] = re * re + im * im;
    }
}

// The windowed samples, the even ones as real parts, the odd ones as imaginary parts (window
// holds the even samples' weights, then the odd ones'). A form of its own may replace it for an
// Isa (an explicit specialisation before the body is compiled), with the same products.
template <typename Isa>
void WindowedPairs(const short* __restrict pcm, const float* __restrict window,
                   float* __restrict xr, float* __restrict xi) {
    constexpr int n = ModelFftTables::kComplex;
    for (int p = 0; p < n; ++p) {
        xr[p] = static_cast<float>(pcm[2 * p]) * window[p];
        xi[p] = static_cast<float>(pcm[2 * p + 1]) * window[n + p];
    }
}

template <typename Isa>
void ModelRealFftBody(const ModelFftTables& t, const short* __restrict pcm,
                      const float* __restrict window, float* __restrict outRe,
                      float* __restrict outIm, float* __restrict energy,
                      float* __restrict scratch) {
    constexpr int n = ModelFftTables::kComplex;
    float* xr = scratch;
    float* xi = scratch + n;
    float* yr = scratch + 2 * n;
    float* yi = scratch + 3 * n;
    WindowedPairs<Isa>(pcm, window, xr, xi);
    const float* wr = t.stageRe;
    const float* wi = t.stageIm;
    for (int m = n / 2, s = 1; m >= 1; m /= 2, s *= 2) {
        if (s == 1 || s == 4 || s == 16 || s == 64) {
            if (s == 1) {
                StagePair<Isa, 1>(xr, xi, yr, yi, wr, wi, wr + m, wi + m, m);
            } else if (s == 4) {
                StagePair<Isa, 4>(xr, xi, yr, yi, wr, wi, wr + m, wi + m, m);
            } else if (s == 16) {
                StagePair<Isa, 16>(xr, xi, yr, yi, wr, wi, wr + m, wi + m, m);
            } else {
                StagePair<Isa, 64>(xr, xi, yr, yi, wr, wi, wr + m, wi + m, m);
            }
            wr += m;
            wi += m;
            m /= 2;
            s *= 2;
        } else {
            LaterStage<Isa>(xr, xi, yr, yi, wr, wi, m, s);
        }
        wr += m;
        wi += m;
        float* swap = xr;
        xr = yr;
        yr = swap;
        swap = xi;
        xi = yi;
        yi = swap;
    }
    // Bins 0 and n are real.
    const float first = xr[0] + xi[0];
    const float last = xr[0] - xi[0];
    outRe[0] = first;
    outIm[0] = 0.0f;
    outRe[n] = last;
    outIm[n] = 0.0f;
    energy[0] = first * first;
    energy[n] = last * last;
    Separate<Isa>(xr, xi, t.splitRe, t.splitIm, outRe, outIm, energy, n);
}

}  // namespace HalyxMpEncoder
