// Redirects: two independent two-way links per module. A value arriving on either pin of a link is
// copied to the other pin of that link; the changed-write is what ends the echo when the host reports
// the copy back. One family for every value kind.
#include "redirects.h"

#include "gmpi/mp_factory.h"
#include "gmpi/mp_sdk_gui.h"

#include <string>

namespace
{

template <class Value>
class RedirectGui : public gmpi::SeGuiInvisibleBase
{
public:
    RedirectGui()
    {
        declarePin(wq::redirects::linkA1, linkA1, &RedirectGui::onLinkA1);
        declarePin(wq::redirects::linkA2, linkA2, &RedirectGui::onLinkA2);
        declarePin(wq::redirects::linkB1, linkB1, &RedirectGui::onLinkB1);
        declarePin(wq::redirects::linkB2, linkB2, &RedirectGui::onLinkB2);
    }

private:
    gmpi::MpGuiPin<Value> linkA1;
    gmpi::MpGuiPin<Value> linkA2;
    gmpi::MpGuiPin<Value> linkB1;
    gmpi::MpGuiPin<Value> linkB2;

    // The notified pin itself is never written, and the other link never sees the value.
    void onLinkA1() { linkA2.changedWrite(linkA1); }
    void onLinkA2() { linkA1.changedWrite(linkA2); }
    void onLinkB1() { linkB2.changedWrite(linkB1); }
    void onLinkB2() { linkB1.changedWrite(linkB2); }
};

} // namespace

class WqredirblobGui final : public RedirectGui<gmpi::MpBlob>
{
};
GMPI_REGISTER_MODULE(WqredirblobGui, gmpi::MP_SUB_TYPE_GUI2, wq::redirects::blobIdentifier)

class WqredirboolGui final : public RedirectGui<bool>
{
};
GMPI_REGISTER_MODULE(WqredirboolGui, gmpi::MP_SUB_TYPE_GUI2, wq::redirects::boolIdentifier)

class WqredirfloatGui final : public RedirectGui<float>
{
};
GMPI_REGISTER_MODULE(WqredirfloatGui, gmpi::MP_SUB_TYPE_GUI2, wq::redirects::floatIdentifier)

class WqredirintGui final : public RedirectGui<int>
{
};
GMPI_REGISTER_MODULE(WqredirintGui, gmpi::MP_SUB_TYPE_GUI2, wq::redirects::intIdentifier)

class WqredirtextGui final : public RedirectGui<std::u16string>
{
};
GMPI_REGISTER_MODULE(WqredirtextGui, gmpi::MP_SUB_TYPE_GUI2, wq::redirects::textIdentifier)
