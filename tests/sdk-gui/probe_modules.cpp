/*
 * Enters the three probe modules in the factory, so that creation by identifier and subtype finds
 * them at run time.
 */
#include "probe_modules.h"

#include "gmpi/mp_factory.h"

using sdk_gui_test::OlderProbeGui;
using sdk_gui_test::ProbeGui;
using sdk_gui_test::ThrowingHandOverGui;

GMPI_REGISTER_MODULE(ProbeGui, gmpi::MP_SUB_TYPE_GUI2, sdk_gui_test::probeIdentifier)
GMPI_REGISTER_MODULE(OlderProbeGui, gmpi::MP_SUB_TYPE_GUI, sdk_gui_test::olderProbeIdentifier)
GMPI_REGISTER_MODULE(ThrowingHandOverGui, gmpi::MP_SUB_TYPE_GUI, sdk_gui_test::throwingHandOverIdentifier)
