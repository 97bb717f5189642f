"""What the machine was doing while the programs ran, and the settings that
make one run comparable with another: how much CPU other processes used
during each program run, load averages, the CPU frequency governor,
transparent huge pages and virtualisation.

Every probe tolerates a missing file or tool, since none of this may be the
reason a run is lost.
"""

import os
import resource
import subprocess
import time
from dataclasses import dataclass
from typing import Callable, Optional, Sequence

NOT_EXPOSED = "not exposed"
UNKNOWN = "unknown"

# CPUs' worth of time other processes (or the hypervisor) may take while a
# program runs before its figures are called into doubt. On two cores a
# quarter of a CPU elsewhere already delays the program through shared
# caches, memory bandwidth and the scheduler's occasional migrations.
BUSY_LIMIT = 0.25

PROC_STAT = "/proc/stat"
CPUFREQ = "/sys/devices/system/cpu/cpu0/cpufreq"
THP = "/sys/kernel/mm/transparent_hugepage/enabled"


def _read(path: str) -> Optional[str]:
    try:
        with open(path, encoding="utf-8", errors="replace") as source:
            return source.read().strip()
    except OSError:
        return None


@dataclass(frozen=True)
class CpuTimes:
    """Machine-wide CPU seconds since boot, summed over all CPUs."""

    busy: float  # user, nice, system, irq and softirq: anything but idle, iowait and steal
    steal: float  # taken by the hypervisor for other guests


def read_cpu_times(path: str = PROC_STAT) -> Optional[CpuTimes]:
    text = _read(path)
    if text is None:
        return None
    for line in text.splitlines():
        fields = line.split()
        if fields[:1] == ["cpu"]:
            try:
                ticks = [int(value) for value in fields[1:]]
            except ValueError:
                return None
            ticks += [0] * (8 - len(ticks))
            # Guest time is already counted in user and nice.
            user, nice, system, _idle, _iowait, irq, softirq, steal = ticks[:8]
            hertz = os.sysconf("SC_CLK_TCK")
            return CpuTimes((user + nice + system + irq + softirq) / hertz, steal / hertz)
    return None


@dataclass(frozen=True)
class Usage:
    """The CPU time around one program run, in CPUs (seconds of CPU time per
    second of the run)."""

    seconds: float
    program_cpu: float
    other_cpu: Optional[float]  # None where /proc/stat cannot be read
    steal_cpu: Optional[float]

    def warnings(self, limit: float = BUSY_LIMIT) -> list[str]:
        """What makes the figures of this run doubtful, each said as the end
        of a sentence about the run."""
        said = []
        if self.other_cpu is not None and self.other_cpu > limit:
            said.append("other processes used %.1f CPU" % self.other_cpu)
        if self.steal_cpu is not None and self.steal_cpu > limit:
            said.append("the hypervisor took %.1f CPU (steal time)" % self.steal_cpu)
        return said


def skewed(name: str, warnings: Sequence[str]) -> str:
    """What the terminal, the summary and report.html say of a program run
    whose figures the machine may have skewed: "kurabe-double-a run 2:
    other processes used 0.9 CPU; its figures may be skewed"."""
    return "%s: %s; its figures may be skewed" % (name, " and ".join(warnings))


def _cpu_seconds(usage: resource.struct_rusage) -> float:
    return usage.ru_utime + usage.ru_stime


class UsageMeter:
    """Started just before a program is started, stopped just after it is
    waited for. The program's own time comes from the resource usage of the
    runner's children, which grows when a child is waited for; the
    runner's own time (reading the program's lines, drawing progress) is
    ours as well and is not counted as other processes'."""

    def __init__(
        self,
        clock: Callable[[], float] = time.monotonic,
        read_times: Callable[[], Optional[CpuTimes]] = read_cpu_times,
    ):
        self.clock = clock
        self.read_times = read_times
        self.started = clock()
        self.times = read_times()
        self.children = _cpu_seconds(resource.getrusage(resource.RUSAGE_CHILDREN))
        self.own = _cpu_seconds(resource.getrusage(resource.RUSAGE_SELF))

    def stop(self) -> Usage:
        seconds = max(self.clock() - self.started, 1e-9)
        times = self.read_times()
        program = _cpu_seconds(resource.getrusage(resource.RUSAGE_CHILDREN)) - self.children
        own = _cpu_seconds(resource.getrusage(resource.RUSAGE_SELF)) - self.own
        if self.times is None or times is None:
            return Usage(seconds, program / seconds, None, None)
        # The kernel counts machine time in ticks and process time more
        # finely, so a quiet machine can come out a tick below zero.
        other = max(times.busy - self.times.busy - program - own, 0.0)
        steal = max(times.steal - self.times.steal, 0.0)
        return Usage(seconds, program / seconds, other / seconds, steal / seconds)


def load_averages() -> str:
    try:
        return "%.2f %.2f %.2f" % os.getloadavg()
    except OSError:
        return UNKNOWN


def cpu_frequency() -> tuple[str, str]:
    """The frequency scaling driver and governor of the first CPU; a
    virtual machine or a container often shows neither."""
    driver = _read(os.path.join(CPUFREQ, "scaling_driver"))
    governor = _read(os.path.join(CPUFREQ, "scaling_governor"))
    return driver or NOT_EXPOSED, governor or NOT_EXPOSED


def transparent_huge_pages(path: str = THP) -> str:
    """The mode in force, which the kernel shows in brackets among the
    choices ("always [madvise] never")."""
    text = _read(path)
    if text is None:
        return NOT_EXPOSED
    for word in text.split():
        if word.startswith("[") and word.endswith("]"):
            return word[1:-1]
    return text


def _detect_virt(kind: str) -> Optional[str]:
    try:
        result = subprocess.run(
            ["systemd-detect-virt", kind],
            stdin=subprocess.DEVNULL,
            capture_output=True,
            text=True,
            timeout=10,
        )
    except (OSError, subprocess.SubprocessError):
        return None
    answer = result.stdout.strip()
    return answer or None


def _hypervisor_flag() -> bool:
    text = _read("/proc/cpuinfo") or ""
    for line in text.splitlines():
        if line.startswith("flags"):
            return "hypervisor" in line.split()
    return False


def virtual_machine() -> str:
    """ "yes (kvm)", "no", or what could be told without systemd."""
    answer = _detect_virt("--vm")
    if answer is not None:
        return "no" if answer == "none" else "yes (%s)" % answer
    if _hypervisor_flag():
        return "yes (the CPU reports a hypervisor)"
    return "no (no hypervisor flag in /proc/cpuinfo)"


def container() -> str:
    answer = _detect_virt("--container")
    if answer is None:
        return UNKNOWN
    return answer
