"""The semhost host library in Python.

Load a module pack, render its audio modules into numpy arrays, drive them block by block, run its
GUI modules, draw them, render patches and validate packs, with exactly the results of the
``semhost`` command line.

    >>> import numpy, semhost
    >>> pack = semhost.load_pack("OrvexDSPModules")
    >>> result = pack.render("DC_Blocker", inputs={"Input": numpy.ones(480, numpy.float32)})
    >>> result.outputs["Output"][:3]
"""

import os as _os
import re as _re

from ._semhost import (  # noqa: F401  (re-exported)
    CheckResult,
    ControlValue,
    Drawing,
    Error,
    GuiSession,
    Instance,
    Mark,
    Module,
    ModuleStats,
    Pack,
    Patch,
    PatchResult,
    Pin,
    RenderResult,
    Sent,
    pack_folder,
    validate,
    Validation,
)
from . import _semhost

__all__ = [
    "CheckResult",
    "ControlValue",
    "Drawing",
    "Error",
    "GuiSession",
    "Instance",
    "Mark",
    "Module",
    "ModuleStats",
    "Pack",
    "Patch",
    "PatchResult",
    "Pin",
    "Plugin",
    "RenderResult",
    "Sent",
    "load_pack",
    "pack_folder",
    "validate",
    "Validation",
]


for _name in __all__:
    if _name in globals() and hasattr(globals()[_name], "__module__"):
        try:
            globals()[_name].__module__ = "semhost"
        except (AttributeError, TypeError):
            pass


def load_pack(path, description=None):
    """Loads a pack (a .sem library) with its description (by default <stem>.json beside it).

    ``path`` is a file's path, or the bare name of a pack that comes with this module
    ("OrvexDSPModules", "WQ-GUI.sem"), which is looked for in pack_folder() when no such file exists.
    Raises Error when the library cannot be loaded, lacks its factory or its description.
    """
    path = _os.fspath(path)
    if not _os.path.exists(path) and _os.sep not in path:
        name = path if path.endswith(".sem") else path + ".sem"
        packaged = _os.path.join(pack_folder(), name)
        if _os.path.exists(packaged):
            path = packaged
    return _semhost.load_pack(path, description)


def _attribute_name(pin_name):
    """'Glide Time' -> 'glide_time': a pin's name as a Python attribute."""
    return _re.sub(r"\W+", "_", pin_name).strip("_").lower()


class Plugin:
    """An audio module as a function of one input: ``plugin(samples, sample_rate)`` returns its first
    audio output for the samples fed to its first audio input.

    Control inputs are attributes (``plugin.coefficient = 0.99``, from the pin's name in lower case
    with underscores) and items (``plugin["Coefficient"]``). Every call renders afresh from a new
    instance, so one call's state never leaks into the next.
    """

    def __init__(self, pack, identifier, **values):
        object.__setattr__(self, "_pack", pack)
        module = pack.module(identifier)
        if module.kind != "audio":
            raise Error(f"module '{identifier}' is a GUI module; a plugin renders audio")
        pins = module.pins
        inputs = [p for p in pins if p.direction == "in" and p.type == "audio"]
        outputs = [p for p in pins if p.direction == "out" and p.type == "audio"]
        if not inputs or not outputs:
            raise Error(f"module '{identifier}' has no audio input and output to run as a plugin")
        controls = {_attribute_name(p.name): p for p in pins if p.direction == "in" and p.type != "audio"}
        object.__setattr__(self, "_module", module)
        object.__setattr__(self, "_input", inputs[0])
        object.__setattr__(self, "_output", outputs[0])
        object.__setattr__(self, "_controls", controls)
        object.__setattr__(self, "_values", {})
        for name, value in values.items():
            setattr(self, name, value)

    @property
    def identifier(self):
        """The module's identifier."""
        return self._module.identifier

    @property
    def values(self):
        """The control values set so far, by pin name."""
        return dict(self._values)

    def _pin(self, name):
        if name in self._controls:
            return self._controls[name]
        return self._module.pin(name)

    def __getattr__(self, name):
        controls = object.__getattribute__(self, "_controls")
        if name not in controls:
            raise AttributeError(name)
        pin = controls[name]
        return self._values.get(pin.name, pin.default)

    def __setattr__(self, name, value):
        if name not in self._controls:
            raise AttributeError(f"module '{self.identifier}' has no control input '{name}'")
        self._values[self._controls[name].name] = value

    def __getitem__(self, pin):
        described = self._module.pin(pin)
        return self._values.get(described.name, described.default)

    def __setitem__(self, pin, value):
        self._values[self._module.pin(pin).name] = value

    def __call__(self, samples, sample_rate=48000.0, block_size=64):
        """Renders ``samples`` through the module and returns its first audio output (float32)."""
        result = self._pack.render(
            self._module.identifier,
            inputs={self._input.index: samples},
            values=self._values,
            length=len(samples),
            sample_rate=sample_rate,
            block_size=block_size,
        )
        return result.outputs[self._output.name]

    def __repr__(self):
        return f"<Plugin '{self.identifier}' {self._values}>"


def _plugin(self, identifier, **values):
    """The module as a Plugin: ``pack.plugin("DC_Blocker", coefficient=0.99)(samples, 48000)``."""
    return Plugin(self, identifier, **values)


Pack.plugin = _plugin
