"""Prices farm rendering on this machine, against the stand-in engine (a job of fixed latency
and no CPU, so that the figures are the program's and the farm's, not an engine's):

1. frames per second of orvanel-farm with two local workers, two frames in flight each,
   against one orvanel-render with four in flight, over the same frames; the cost of
   splitting (one chunk against many, one worker) and of joining a video (the farm's run into
   a video against the same into a folder), as ratios;
2. the time to the first frame of a chunk near the end of a long 1080p clip against one near
   its start (seeking: it should stay within 2x).

It takes port 7007; run it in a network namespace of its own:
    unshare -n sh -c 'ip link set lo up && /usr/bin/python3 bench/farm/bench_farm.py'
Options: --build DIR (default build), --frames N (part 1, default 240), --latency MS (default
100), --minutes M (part 2's clip, default 10; made once with ffmpeg's testsrc and kept in
--cache DIR), --skip-seek, --skip-farm.
"""

from __future__ import annotations

import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time
from pathlib import Path


def timed(command: list[str], env: dict) -> float:
    started = time.monotonic()
    run = subprocess.run(command, env=env, capture_output=True, text=True)
    elapsed = time.monotonic() - started
    if run.returncode != 0:
        raise SystemExit(f"{' '.join(command)} failed ({run.returncode}):\n{run.stderr}")
    return elapsed


def make_clip(path: Path, seconds: float, size: str, rate: int = 25) -> None:
    if path.exists():
        return
    print(f"making {path} ({seconds:.0f} s of {size})", flush=True)
    partial = path.with_name("partial-" + path.name)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"testsrc=size={size}:rate={rate}:duration={seconds}", "-f", "lavfi", "-i",
                    f"sine=frequency=440:duration={seconds}", "-c:v", "libx264", "-preset",
                    "ultrafast", "-g", "250", "-pix_fmt", "yuv420p", "-c:a", "aac", str(partial)],
                   check=True)
    partial.rename(path)


def farm_part(build: Path, frames: int, env: dict, work: Path) -> None:
    render, farm = str(build / "host" / "orvanel-render"), str(build / "host" / "orvanel-farm")
    clip = work / "clip.mp4"
    make_clip(clip, frames / 25, "640x360")
    def out(name: str) -> str:
        target = work / name
        shutil.rmtree(target, ignore_errors=True)
        if target.exists():
            target.unlink()
        return str(target) + ("/" if not name.endswith(".mp4") else "")
    single = timed([render, "--quiet", "--threads", "4", str(clip), out("single.mp4")], env)
    farm_video = timed([farm, "--quiet", "--workers", "2", "--chunk", str(frames // 8),
                        "--threads", "2", str(clip), out("farm.mp4")], env)
    farm_folder = timed([farm, "--quiet", "--workers", "2", "--chunk", str(frames // 8),
                         "--threads", "2", str(clip), out("farm-frames")], env)
    one_chunk = timed([farm, "--quiet", "--workers", "1", "--chunk", str(frames), "--threads",
                       "4", str(clip), out("one-chunk")], env)
    many_chunks = timed([farm, "--quiet", "--workers", "1", "--chunk", str(frames // 8),
                         "--threads", "4", str(clip), out("many-chunks")], env)
    print(f"\n{frames} frames of 640x360, stand-in engine:")
    print(f"  one orvanel-render, 4 in flight, into a video   {frames / single:7.2f} fps")
    print(f"  orvanel-farm, 2 workers x 2 in flight, video    {frames / farm_video:7.2f} fps"
          f"   ratio to one run {single / farm_video:5.2f}")
    print(f"  orvanel-farm, 2 workers x 2 in flight, folder   {frames / farm_folder:7.2f} fps"
          f"   ratio to one run {single / farm_folder:5.2f}")
    print(f"  join (farm into a video / into a folder)        time ratio {farm_video / farm_folder:5.2f}"
          f"   ({farm_video - farm_folder:+.2f} s)")
    print(f"  split (1 worker: {frames // (frames // 8)} chunks / 1 chunk)              time ratio "
          f"{many_chunks / one_chunk:5.2f}   ({many_chunks - one_chunk:+.2f} s)")


def seek_part(build: Path, minutes: float, env: dict, cache: Path, work: Path) -> None:
    render = str(build / "host" / "orvanel-render")
    clip = cache / f"testsrc-1080p-{minutes:g}min.mp4"
    cache.mkdir(parents=True, exist_ok=True)
    make_clip(clip, minutes * 60, "1920x1080")
    count = int(minutes * 60 * 25)
    def first_frame(start: int) -> float:
        times = [timed([render, "--quiet", "--threads", "1", "--frames", f"{start}:{start + 1}",
                        str(clip), str(work / "first.png")], env) for _ in range(3)]
        return statistics.median(times)
    near_start, near_end = 250, count - 250
    start_time, end_time = first_frame(near_start), first_frame(near_end)
    zero = first_frame(0)
    print(f"\nfirst frame of a chunk, {minutes:g}-minute 1080p clip ({count} frames), median of 3:")
    print(f"  at frame 0              {zero:6.2f} s")
    print(f"  at frame {near_start:<14d}{start_time:6.2f} s")
    print(f"  at frame {near_end:<14d}{end_time:6.2f} s   ratio near end / near start "
          f"{end_time / start_time:5.2f} (at most 2)")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", type=Path, default=Path("build"))
    parser.add_argument("--frames", type=int, default=240)
    parser.add_argument("--latency", type=int, default=100)
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--cache", type=Path, default=Path(tempfile.gettempdir()) / "orvanel-bench")
    parser.add_argument("--skip-seek", action="store_true")
    parser.add_argument("--skip-farm", action="store_true")
    options = parser.parse_args()
    build = options.build.resolve()
    with tempfile.TemporaryDirectory() as folder:
        work = Path(folder)
        env = dict(os.environ, TMPDIR=str(work), XDG_CONFIG_HOME=str(work / "config"),
                   XDG_STATE_HOME=str(work / "state"))
        engine = subprocess.Popen([str(build / "bench" / "cli" / "orvanel_standin_engine_server"),
                                   str(options.latency)], stdout=subprocess.PIPE, text=True)
        try:
            print(engine.stdout.readline().strip(), flush=True)
            if not options.skip_farm:
                farm_part(build, options.frames, env, work)
            if not options.skip_seek:
                seek_part(build, options.minutes, env, options.cache, work)
        finally:
            engine.terminate()
            engine.wait()


if __name__ == "__main__":
    main()
