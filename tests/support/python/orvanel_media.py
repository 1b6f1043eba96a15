"""What the end-to-end tests of the Linux and the Windows programs share: the
demo clip, the frames and Target Face cut from it, reading a result's pixels,
and installing the reference engine into a folder.

The conftest.py of each suite puts this folder on sys.path.
"""

from __future__ import annotations

import subprocess
from pathlib import Path

import cv2
import numpy as np
import skimage.data

SOURCE_DIR = Path(__file__).resolve().parents[3]

# The demo clip, from Debian's opencv-doc: a face in every frame.
MEGAMIND = Path("/usr/share/doc/opencv-doc/examples/data/Megamind.avi")


def cut_material(folder: Path, first: int, last: int) -> dict:
    """The astronaut as the Target Face, and frames `first` to `last` of the
    demo clip as PNG files named by their frame number."""
    target = folder / "astronaut.png"
    cv2.imwrite(str(target), cv2.cvtColor(skimage.data.astronaut(), cv2.COLOR_RGB2BGR))
    frames = folder / "frames"
    frames.mkdir()
    subprocess.run(["ffmpeg", "-v", "error", "-i", str(MEGAMIND), "-vf",
                    f"select=between(n\\,{first}\\,{last})", "-fps_mode", "passthrough",
                    "-start_number", str(first), str(frames / "in_%03d.png")], check=True)
    return {"target": target, "frames": frames, "files": sorted(frames.glob("*.png"))}


def read_rgb(path: Path) -> np.ndarray:
    """A picture's colour samples as floats on the 8-bit scale, alpha left out."""
    image = cv2.imread(str(path), cv2.IMREAD_UNCHANGED)
    assert image is not None, path
    if image.ndim == 3 and image.shape[2] == 4:
        image = image[:, :, :3]
    if image.dtype == np.uint16:
        image = image.astype(np.float64) / 257.0
    return image.astype(np.float64)


def install_engine(root: Path, env: dict) -> Path:
    """Installs the reference engine under `root`; gives its server folder."""
    subprocess.run([str(SOURCE_DIR / "scripts" / "install-engine"), str(root)], env=env,
                   check=True, stdout=subprocess.DEVNULL)
    return root / "VANTIR" / "Server"
