"""The screen's pixels, grabbed whole as the walkthrough's screenshots are (ImageMagick's import,
which also catches windows the X server draws apart, such as those kept above others), and the
contrast between two colours as the accessibility guidelines measure it."""

import subprocess


class Grab:
    """One picture of the X screen; pixel(x, y) gives (red, green, blue)."""

    def __init__(self):
        self.data = subprocess.run(["import", "-silent", "-window", "root", "-depth", "8", "ppm:-"], check=True,
                                   capture_output=True, timeout=30).stdout
        # A binary PPM: "P6", width, height, the largest value, each after white space, then the pixels.
        fields, at = [], 0
        while len(fields) < 4:
            while self.data[at:at + 1].isspace():
                at += 1
            end = at
            while not self.data[end:end + 1].isspace():
                end += 1
            fields.append(self.data[at:end])
            at = end
        if fields[0] != b"P6" or fields[3] != b"255":
            raise ValueError(f"import gave {fields[0]!r} with values to {fields[3]!r}; P6 to 255 expected")
        self.width, self.height = int(fields[1]), int(fields[2])
        self.start = at + 1

    def pixel(self, x, y):
        if not (0 <= x < self.width and 0 <= y < self.height):
            return None
        at = self.start + 3 * (y * self.width + x)
        return tuple(self.data[at:at + 3])

    def save_png(self, path, box=None):
        """For a person: the picture, or the part of it in `box` (x, y, width, height), as PNG."""
        crop = ["-crop", "{2}x{3}+{0}+{1}".format(*box)] if box else []
        subprocess.run(["convert", "ppm:-", *crop, path], input=self.data, check=False, capture_output=True,
                       timeout=60)


def luminance(rgb):
    def linear(channel):
        c = channel / 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)
