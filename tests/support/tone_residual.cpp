// SPDX-License-Identifier: GPL-2.0-or-later
// The tone fitted with a slowly varying envelope by least squares; what is left of it.
#include "tone_residual.h"

#include <cmath>
#include <complex>
#include <utility>

namespace analysis {

namespace {

// Measures how far a stretch of samples departs from a single tone, as an energy ratio in dB.
// tone_residual_windows cuts the signal into whole windows and hands each to tone_residual_db,
// which fits the tone with FitAt, corrects the frequency from the fit's own coefficients and fits
// again. It then subtracts the last model from the samples and sums what is left. Basis serves
// both the fit and the subtraction, so a coefficient means the same in both. Nothing is kept
// between calls.
constexpr double kPi = 3.14159265358979323846;
constexpr int kTerms = 6; // (1, t, t^2) x (cos, sin)

struct Fit {
    double coef[kTerms] = {};
    bool ok = false;
};

// The order matters: tone_residual_db reads coefficients 0 and 1 as the constant cosine and sine
// parts, 2 and 3 as the linear ones.
void Basis(double t, double phase, double *out) {
    const double c = std::cos(phase);
    const double s = std::sin(phase);
    out[0] = c;
    out[1] = s;
    out[2] = t * c;
    out[3] = t * s;
    out[4] = t * t * c;
    out[5] = t * t * s;
}

// Least squares by the normal equations (Gaussian elimination with partial pivoting); t runs
// from -1 to 1 over the window and the phase is counted from its middle.
Fit FitAt(const float *x, size_t count, double omega) {
    const double half = (static_cast<double>(count) - 1) / 2;
    double g[kTerms][kTerms + 1] = {};
    double phi[kTerms];
    for (size_t n = 0; n < count; ++n) {
        const double centred = static_cast<double>(n) - half;
        Basis(centred / half, omega * centred, phi);
        // The matrix is symmetric: its upper half, mirrored below (the same products).
        for (int i = 0; i < kTerms; ++i) {
            for (int j = i; j < kTerms; ++j) {
                g[i][j] += phi[i] * phi[j];
            }
            g[i][kTerms] += phi[i] * x[n];
        }
    }
    for (int i = 0; i < kTerms; ++i) {
        for (int j = 0; j < i; ++j) {
            g[i][j] = g[j][i];
        }
    }
    Fit fit;
    for (int col = 0; col < kTerms; ++col) {
        int pivot = col;
        for (int r = col + 1; r < kTerms; ++r) {
            if (std::fabs(g[r][col]) > std::fabs(g[pivot][col])) {
                pivot = r;
            }
        }
        if (!(std::fabs(g[pivot][col]) > 1e-300)) {
            return fit;
        }
        for (int j = 0; j <= kTerms; ++j) {
            std::swap(g[col][j], g[pivot][j]);
        }
        for (int r = 0; r < kTerms; ++r) {
            if (r != col) {
                const double m = g[r][col] / g[col][col];
                for (int j = col; j <= kTerms; ++j) {
                    g[r][j] -= m * g[col][j];
                }
            }
        }
    }
    for (int i = 0; i < kTerms; ++i) {
        fit.coef[i] = g[i][kTerms] / g[i][i];
    }
    fit.ok = true;
    return fit;
}

} // namespace

double tone_residual_db(const float *x, size_t count, uint32_t rate, double hz) {
    if (count < 16 || rate == 0) {
        return 0;
    }
    double energy = 0;
    for (size_t n = 0; n < count; ++n) {
        energy += static_cast<double>(x[n]) * x[n];
    }
    if (!(energy > 0)) {
        return 0;
    }
    const double half = (static_cast<double>(count) - 1) / 2;
    double omega = 2 * kPi * hz / rate;
    Fit fit;
    // The envelope's phase slope at the middle corrects the frequency; three rounds settle it.
    for (int round = 0; round < 4; ++round) {
        fit = FitAt(x, count, omega);
        // Leaving before the correction keeps omega the one that fit was made with; the residual
        // below needs the pair to match.
        if (!fit.ok || round == 3) {
            break;
        }
        // a cos p + b sin p is the real part of (a - ib)e^(ip), hence the minus signs.
        const std::complex<double> e0(fit.coef[0], -fit.coef[1]);
        const std::complex<double> e1(fit.coef[2], -fit.coef[3]);
        if (std::abs(e0) == 0) {
            break;
        }
        // The slope is in radians per unit of t, and one unit is `half` samples: with 4801
        // samples, half is 2400 and a slope of 0.24 adds 0.0001 radians per sample.
        omega += std::imag(e1 / e0) / half;
    }
    if (!fit.ok) {
        return 0;
    }
    double residual = 0;
    double phi[kTerms];
    for (size_t n = 0; n < count; ++n) {
        const double centred = static_cast<double>(n) - half;
        Basis(centred / half, omega * centred, phi);
        double model = 0;
        for (int i = 0; i < kTerms; ++i) {
            model += fit.coef[i] * phi[i];
        }
        const double r = x[n] - model;
        residual += r * r;
    }
    // The floor keeps the logarithm finite when the fit leaves nothing. A residual of 1/10000 of
    // the energy gives -40 dB.
    return 10 * std::log10(std::fmax(residual, 1e-300) / energy);
}

std::vector<double> tone_residual_windows(const float *x, size_t count, uint32_t rate, double hz,
                                          size_t window) {
    std::vector<double> out;
    if (window == 0) {
        return out;
    }
    // A tail shorter than a window is dropped: 1000 samples in windows of 480 give two results,
    // and the last 40 are not measured.
    for (size_t at = 0; at + window <= count; at += window) {
        out.push_back(tone_residual_db(x + at, window, rate, hz));
    }
    return out;
}

} // namespace analysis
