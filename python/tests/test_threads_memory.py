"""Renders in two threads at once give the samples they give alone; a thousand renders leave the
process the size it was."""

import threading

import numpy as np

from conftest import same_bits


def render_set(dsp):
    """Renders of modules with much state, each different."""
    noise = np.random.default_rng(5).uniform(-1, 1, 20000).astype(np.float32)
    return [
        lambda: dsp.render("NoiseGen", values={"Seed": 3, "Noise Type": 1}, length=20000)["Output"],
        lambda: dsp.render("Special Delay", inputs={"Input": noise, "Delay": 0.003, "Feedback": 0.7},
                           values={"Interpolate": True})["Output"],
        lambda: dsp.render("Glider2", inputs={"Input": noise, "Rise Time": 0.001, "Fall Time": 0.004})["Output"],
        lambda: dsp.render("MinMaxIndex", inputs={"Input 1": noise, "Input 2": noise[::-1].copy()},
                           block_size=7)["Maximum Index"],
    ]


def test_two_threads_at_once_equal_serial_renders(dsp):
    renders = render_set(dsp)
    serial = [render() for render in renders]
    found = [None, None]
    start = threading.Barrier(2)

    def work(slot):
        start.wait()
        found[slot] = [[render() for render in renders] for _ in range(5)]

    threads = [threading.Thread(target=work, args=(slot,)) for slot in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for slot in range(2):
        for outputs in found[slot]:
            assert all(same_bits(output, expected) for output, expected in zip(outputs, serial)), slot


def test_instances_in_two_threads_equal_one_alone(dsp):
    noise = np.random.default_rng(9).uniform(-1, 1, 64 * 200).astype(np.float32)

    def run():
        with dsp.instance("Special Delay", values={"Interpolate": True}) as instance:
            return np.concatenate([instance.process({"Input": noise[n:n + 64], "Delay": 0.002,
                                                     "Feedback": 0.6})["Output"]
                                   for n in range(0, noise.size, 64)])

    alone = run()
    results = [None, None]
    threads = [threading.Thread(target=lambda slot=slot: results.__setitem__(slot, run())) for slot in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert all(same_bits(result, alone) for result in results)


def resident_bytes():
    with open("/proc/self/statm") as statm:
        pages = int(statm.read().split()[1])
    import os
    return pages * os.sysconf("SC_PAGE_SIZE")


def test_a_thousand_renders_leave_the_process_size_flat(dsp, gui):
    samples = np.random.default_rng(2).uniform(-1, 1, 48000).astype(np.float32)

    def once():
        result = dsp.render("DC_Blocker", inputs={"Input": samples}, values={"Coefficient": 0.99},
                            events=[(100, "Coefficient", 0.9)])
        assert result["Output"].shape == (48000,)
        with dsp.instance("Integrator") as instance:
            instance.process({"Input": samples[:64]})
        session = gui.gui("WQ-Redir-Text")
        session.set("linkA1", "text")
        session.notify("linkA1")
        session.close()

    for _ in range(100):  # the allocator's pools and the interpreter's caches settle
        once()
    before = resident_bytes()
    for _ in range(1000):
        once()
    grown = resident_bytes() - before
    # A kept output alone would be 192 kB a render, 192 MB in all.
    assert grown < 8 * 1024 * 1024, f"the process grew by {grown} bytes over 1000 renders"
