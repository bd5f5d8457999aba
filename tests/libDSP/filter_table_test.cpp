// Figures of the FIR resampler's filter table, measured from the taps themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "comp/libDSP/resample.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

const resample_filter_t* Find(int nIn, int nOut)
{
    for (const resample_filter_t* f = resample_filters; f->pCoefs != nullptr; ++f)
        if (f->nIn == nIn && f->nOut == nOut) return f;
    return nullptr;
}

// |H(f)| of taps at frequency f (cycles per sample of the taps' own rate).
double Magnitude(const std::vector<double>& taps, double f)
{
    std::complex<double> sum = 0.0;
    for (size_t j = 0; j < taps.size(); ++j) sum += taps[j] * std::polar(1.0, -2.0 * kPi * f * static_cast<double>(j));
    return std::abs(sum);
}

std::vector<double> RowOf(const resample_filter_t* f, int nRow)
{
    return std::vector<double>(f->pCoefs + nRow * f->nTaps, f->pCoefs + (nRow + 1) * f->nTaps);
}

double Sum(const std::vector<double>& taps)
{
    double d = 0.0;
    for (double c : taps) d += c;
    return d;
}

bool Symmetric(const std::vector<double>& taps)
{
    for (size_t j = 0; j < taps.size(); ++j)
        if (std::fabs(taps[j] - taps[taps.size() - 1 - j]) > 1e-7) return false;
    return true;
}

// The frequency where the magnitude falls through one half (-6 dB), by bisection on the pass-band edge.
double HalfGainFrequency(const std::vector<double>& taps, double dLow, double dHigh)
{
    for (int i = 0; i < 60; ++i) {
        const double dMid = 0.5 * (dLow + dHigh);
        (Magnitude(taps, dMid) > 0.5 ? dLow : dHigh) = dMid;
    }
    return dLow;
}

double WorstStopBandDb(const std::vector<double>& taps, double dFrom, double dTo)
{
    double dWorst = 0.0;
    for (double f = dFrom; f <= dTo; f += 0.0002) dWorst = std::max(dWorst, Magnitude(taps, f));
    return 20.0 * std::log10(dWorst);
}

TEST(FilterTable, SixEntriesEndedByANullRow)
{
    int nCount = 0;
    for (const resample_filter_t* f = resample_filters; f->pCoefs != nullptr; ++f) {
        EXPECT_EQ(f->nTaps, 256);
        ++nCount;
    }
    EXPECT_EQ(nCount, 6);
}

TEST(FilterTable, DecimationRows)
{
    struct Case {
        int k;
        double dHalfGain, dStop, dPeak;
    };
    const Case aCases[] = {{2, 0.236, 0.248, 0.4286}, {3, 0.152, 0.164, 0.2918}, {6, 0.069, 0.081, 0.1358}};
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.k);
        const resample_filter_t* f = Find(c.k, 1);
        ASSERT_NE(f, nullptr);
        const std::vector<double> taps = RowOf(f, 0);
        EXPECT_NEAR(Sum(taps), 1.0, 1e-4);
        EXPECT_TRUE(Symmetric(taps));
        EXPECT_NEAR(HalfGainFrequency(taps, 0.0, 0.5 / c.k), c.dHalfGain, 0.003);
        EXPECT_LE(WorstStopBandDb(taps, c.dStop, 0.5), -60.0);
        EXPECT_NEAR(taps[127], c.dPeak, 0.002);
        EXPECT_DOUBLE_EQ(taps[127], taps[128]);
        for (double c2 : taps) EXPECT_LE(c2, taps[127]);
    }
}

TEST(FilterTable, InterpolationRowsAreBranchesOfOneLowPass)
{
    const std::vector<double> row0 = RowOf(Find(1, 2), 0);
    EXPECT_TRUE(Symmetric(row0));
    EXPECT_NEAR(row0[127], 0.6359, 0.002);
    for (int k : {2, 3, 6}) {
        SCOPED_TRACE(k);
        const resample_filter_t* f = Find(1, k);
        ASSERT_NE(f, nullptr);
        for (int p = 0; p < k; ++p) EXPECT_NEAR(Sum(RowOf(f, p)), 1.0, 1e-4) << "row " << p;
        const std::vector<double> first = RowOf(f, 0);
        for (int j = 0; j < 256; ++j) ASSERT_FLOAT_EQ(first[j], row0[j]) << j;
        // Interleaved by their offsets the rows form the prototype at the output rate: row p is the prototype
        // delayed by p/k, so output sample j*k + (k-1-p) of the reversed order carries row p's tap j.
        std::vector<double> proto(256 * k);
        for (int p = 0; p < k; ++p)
            for (int j = 0; j < 256; ++j) proto[j * k + (k - 1 - p)] = f->pCoefs[p * 256 + j] / k;
        EXPECT_NEAR(Magnitude(proto, 0.0), 1.0, 1e-4);
        // Images of the input spectrum start at the input Nyquist frequency, 0.5/k of the output rate.
        EXPECT_LE(WorstStopBandDb(proto, 0.5 / k, 0.5), -60.0);
        EXPECT_GE(20.0 * std::log10(Magnitude(proto, 0.35 / k)), -0.1);
    }
}

}  // namespace
