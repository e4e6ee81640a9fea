"""Type stubs of the semhost module, for editors and type checkers."""

import os
import pathlib
from typing import Any, Iterable, Mapping, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

PinKey = Union[str, int]
Value = Union[float, int, bool, str, bytes]
Samples = Union[npt.ArrayLike, float]
PathLike = Union[str, os.PathLike]

class Error(Exception):
    """Every failure, with the message the semhost command line prints for it."""

class Pin:
    index: int
    name: str
    direction: str  # "in" or "out"
    type: str  # "audio", "float", "int", "list", "bool", "text" or "blob"
    default: Value
    items: list[str]
    minimum: Optional[float]
    maximum: Optional[float]
    control_signal: bool

class Module:
    identifier: str
    subtype: int
    kind: str  # "audio" or "gui"
    described: bool
    name: str
    pins: list[Pin]
    on_demand_pins: Optional[Tuple[int, int, Pin]]
    audio_inputs: Optional[int]
    note: str
    def pin(self, pin: PinKey) -> Pin: ...

class Mark:
    sample: int
    pin: int
    name: str
    streaming: bool

class ControlValue:
    sample: int
    pin: int
    name: str
    value: Value

class RenderResult:
    length: int
    outputs: dict[str, npt.NDArray[np.float32]]
    streaming: list[Mark]
    sleep: list[int]
    controls: list[ControlValue]
    report: str
    def __getitem__(self, name: str) -> npt.NDArray[np.float32]: ...

class Instance:
    identifier: str
    pins: list[Pin]
    block_size: int
    sample_rate: float
    position: int
    sleeping: bool
    process_calls: int
    streaming: list[Mark]
    controls: list[ControlValue]
    sleep: list[int]
    closed: bool
    def schedule(self, sample: int, pin: PinKey, value: Value) -> None: ...
    def set(self, pin: PinKey, value: Value) -> None: ...
    def process(self, inputs: Optional[Mapping[PinKey, Samples]] = None,
                count: Optional[int] = None) -> dict[str, npt.NDArray[np.float32]]: ...
    def close(self) -> None: ...
    def __enter__(self) -> "Instance": ...
    def __exit__(self, *args: Any) -> None: ...

class Sent:
    pin: int
    voice: int
    name: str
    value: Value
    line: str

class GuiSession:
    identifier: str
    pins: list[Pin]
    sent: list[Sent]
    closed: bool
    def set(self, pin: PinKey, value: Value) -> None: ...
    def set_raw(self, pin: PinKey, value: bytes) -> None: ...
    def notify(self, pin: PinKey) -> None: ...
    def init(self) -> None: ...
    def value(self, pin: PinKey) -> Optional[Value]: ...
    def take_sent(self) -> list[Sent]: ...
    def run_script(self, script: str) -> list[str]: ...
    def close(self) -> None: ...
    def __enter__(self) -> "GuiSession": ...
    def __exit__(self, *args: Any) -> None: ...

class Drawing:
    image: npt.NDArray[np.uint8]  # height x width x 4, straight RGBA
    calls: list[dict[str, Any]]
    lines: list[str]
    desired: Tuple[float, float]
    invalidations: int
    json: str

class Plugin:
    identifier: str
    values: dict[str, Value]
    def __init__(self, pack: "Pack", identifier: str, **values: Value) -> None: ...
    def __call__(self, samples: npt.ArrayLike, sample_rate: float = 48000.0,
                 block_size: int = 64) -> npt.NDArray[np.float32]: ...
    def __getattr__(self, name: str) -> Value: ...
    def __getitem__(self, pin: PinKey) -> Value: ...
    def __setitem__(self, pin: PinKey, value: Value) -> None: ...

class Pack:
    path: pathlib.Path
    name: str
    modules: list[Module]
    def module(self, identifier: str) -> Module: ...
    def render(self, identifier: str, inputs: Optional[Mapping[PinKey, Samples]] = None,
               values: Optional[Mapping[PinKey, Value]] = None,
               events: Optional[Iterable[Tuple[int, PinKey, Value]]] = None, length: Optional[int] = None,
               sample_rate: float = 48000.0, block_size: int = 64, flush_denormals: bool = False,
               audio_inputs: Optional[int] = None, outputs: Optional[Sequence[PinKey]] = None) -> RenderResult: ...
    def instance(self, identifier: str, sample_rate: float = 48000.0, block_size: int = 64,
                 audio_inputs: Optional[int] = None, values: Optional[Mapping[PinKey, Value]] = None,
                 flush_denormals: bool = False) -> Instance: ...
    def plugin(self, identifier: str, **values: Value) -> Plugin: ...
    def gui(self, identifier: str, defaults: bool = False) -> GuiSession: ...
    def draw(self, identifier: str, width: int, height: int, values: Optional[Mapping[PinKey, Value]] = None,
             background: Optional[Sequence[float]] = None) -> Drawing: ...

class ModuleStats:
    name: str
    identifier: str
    processed: int
    slept: int
    allocations: Optional[int]
    reports: list[Tuple[int, int, bool]]
    received: list[Tuple[int, int, bool]]

class PatchResult:
    length: int
    signals: dict[str, npt.NDArray[np.float32]]
    marks: dict[str, dict[str, list[int]]]
    modules: list[ModuleStats]
    stats: str
    order: list[int]
    gui_log: list[Tuple[int, str]]
    gui_log_text: str

class Patch:
    has_audio: bool
    has_gui: bool
    sample_rate: float
    block_size: int
    modules: list[str]
    def __init__(self, source: Union[PathLike, Mapping[str, Any]], packs: Sequence[PathLike] = ...) -> None: ...
    def render(self, length: Optional[int] = None, signals: Sequence[str] = ...,
               output_dir: Optional[PathLike] = None, flush_denormals: bool = False,
               jobs: int = 1, keep_reports: bool = True) -> PatchResult: ...

def load_pack(path: PathLike, description: Optional[PathLike] = None) -> Pack: ...
def pack_folder() -> pathlib.Path: ...

class CheckResult:
    module: str
    number: int
    name: str
    passed: bool
    seed: int
    reason: str

class Validation:
    pack: str
    modules: int
    seed: int
    repeats: int
    results: list[CheckResult]
    passed: int
    failed: int

def validate(pack_path: PathLike, module: Optional[str] = None, seed: Optional[int] = 1, repeat: int = 1,
             time_limit: float = 600.0, checks: Sequence[int] = ...) -> Validation: ...
