// The base the generated Faust peers stand on: the generated class calls these to describe itself and
// its controls. The benchmarks only need the controls' zones, found by label (see dsp_bench.h).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#ifndef FAUSTFLOAT
#define FAUSTFLOAT float
#endif

namespace faust_peer
{

struct Meta
{
    virtual ~Meta() = default;
    virtual void declare(const char* /*key*/, const char* /*value*/) {}
};

struct UI
{
    virtual ~UI() = default;
    virtual void openTabBox(const char* /*label*/) {}
    virtual void openHorizontalBox(const char* /*label*/) {}
    virtual void openVerticalBox(const char* /*label*/) {}
    virtual void closeBox() {}
    virtual void addButton(const char* /*label*/, FAUSTFLOAT* /*zone*/) {}
    virtual void addCheckButton(const char* /*label*/, FAUSTFLOAT* /*zone*/) {}
    virtual void addVerticalSlider(const char* /*label*/, FAUSTFLOAT* /*zone*/, FAUSTFLOAT /*init*/,
                                   FAUSTFLOAT /*min*/, FAUSTFLOAT /*max*/, FAUSTFLOAT /*step*/)
    {
    }
    virtual void addHorizontalSlider(const char* /*label*/, FAUSTFLOAT* /*zone*/, FAUSTFLOAT /*init*/,
                                     FAUSTFLOAT /*min*/, FAUSTFLOAT /*max*/, FAUSTFLOAT /*step*/)
    {
    }
    virtual void addNumEntry(const char* /*label*/, FAUSTFLOAT* /*zone*/, FAUSTFLOAT /*init*/,
                             FAUSTFLOAT /*min*/, FAUSTFLOAT /*max*/, FAUSTFLOAT /*step*/)
    {
    }
    virtual void addHorizontalBargraph(const char* /*label*/, FAUSTFLOAT* /*zone*/, FAUSTFLOAT /*min*/,
                                       FAUSTFLOAT /*max*/)
    {
    }
    virtual void addVerticalBargraph(const char* /*label*/, FAUSTFLOAT* /*zone*/, FAUSTFLOAT /*min*/,
                                     FAUSTFLOAT /*max*/)
    {
    }
    virtual void declare(FAUSTFLOAT* /*zone*/, const char* /*key*/, const char* /*value*/) {}
};

struct dsp
{
    virtual ~dsp() = default;
};

} // namespace faust_peer
