#!/usr/bin/python3
"""Writes the odd pictures of this folder (odd/) with Python's PIL (Debian: python3-pil).

Each is a kind whose size a header reader could get wrong: progressive, CMYK and EXIF-rotated
JPEGs, one with an EXIF thumbnail (a second frame header inside APP1) and one with a large ICC
profile before its frame header, 16-bit and palette PNGs, animated and interlaced GIFs, animated
and alpha WebPs, BMPs and TIFFs of several layouts.

    /usr/bin/python3 tests/data/pictures/make_odd.py
"""

import io
import os
import struct

from PIL import Image

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "odd")


def picture(w, h, mode="RGB"):
    img = Image.new("RGB", (w, h))
    img.putdata([((x * 255) // w, (y * 255) // h, ((x + y) * 7) % 256)
                 for y in range(h) for x in range(w)])
    return img.convert(mode)


def save(name, img, **kw):
    img.save(os.path.join(OUT, name), **kw)


def exif_with_thumbnail(orientation):
    """EXIF bytes (without the "Exif\\0\\0" prefix PIL adds) holding an orientation and a JPEG
    thumbnail of another size."""
    thumb = io.BytesIO()
    picture(16, 12).save(thumb, "JPEG", quality=50)
    thumb = thumb.getvalue()
    # Little-endian TIFF: IFD0 (orientation) at 8, IFD1 (thumbnail offset and length) after it.
    ifd0 = 8
    ifd1 = ifd0 + 2 + 12 + 4
    data_at = ifd1 + 2 + 2 * 12 + 4
    out = b"II*\0" + struct.pack("<I", ifd0)
    out += struct.pack("<H", 1) + struct.pack("<HHII", 0x0112, 3, 1, orientation)
    out += struct.pack("<I", ifd1)
    out += struct.pack("<H", 2)
    out += struct.pack("<HHII", 0x0201, 4, 1, data_at)
    out += struct.pack("<HHII", 0x0202, 4, 1, len(thumb))
    out += struct.pack("<I", 0)
    return out + thumb


def main():
    os.makedirs(OUT, exist_ok=True)
    rgb = picture(61, 39)
    save("progressive.jpg", rgb, quality=85, progressive=True)
    save("cmyk.jpg", rgb.convert("CMYK"), quality=85)
    save("grey.jpg", rgb.convert("L"), quality=85)
    save("subsampled-420.jpg", rgb, quality=85, subsampling=2)
    save("exif-rotated-6.jpg", rgb, quality=85, exif=b"Exif\0\0" + exif_with_thumbnail(6))
    save("exif-rotated-8-progressive.jpg", rgb, quality=85, progressive=True,
         exif=b"Exif\0\0" + exif_with_thumbnail(8))
    # A profile of 70 KB spreads over two APP2 segments before the frame header.
    save("large-icc.jpg", rgb, quality=85, icc_profile=os.urandom(70_000))

    grey16 = rgb.convert("L").convert("I").point(lambda v: v * 257)
    save("grey16.png", grey16)
    save("palette.png", rgb.convert("P"))
    save("grey-alpha.png", rgb.convert("LA"))
    save("rgba.png", rgb.convert("RGBA"))

    frames = [picture(45, 30).rotate(a) for a in (0, 10, 20)]
    frames[0].save(os.path.join(OUT, "animated.gif"), save_all=True, append_images=frames[1:],
                   duration=100, loop=0)
    save("interlaced.gif", rgb, interlace=True)
    save("still.gif", rgb, interlace=False)
    frames[0].save(os.path.join(OUT, "animated.webp"), save_all=True, append_images=frames[1:],
                   duration=100, loop=0)
    save("alpha-lossy.webp", rgb.convert("RGBA"), quality=80)
    save("alpha-lossless.webp", rgb.convert("RGBA"), lossless=True)
    save("lossy.webp", rgb, quality=80)
    save("exif.webp", rgb, quality=80, exif=b"Exif\0\0" + exif_with_thumbnail(6))

    save("rgb24.bmp", rgb)
    save("palette8.bmp", rgb.convert("P"))
    save("grey8.bmp", rgb.convert("L"))
    save("rgba32.bmp", rgb.convert("RGBA"))

    save("raw.tif", rgb)
    save("lzw.tif", rgb, compression="tiff_lzw")
    save("deflate.tif", rgb, compression="tiff_adobe_deflate")
    save("jpeg.tif", rgb, compression="jpeg")
    save("packbits-grey16.tif", grey16.convert("I;16"), compression="packbits")
    save("cmyk.tif", rgb.convert("CMYK"))
    save("palette.tif", rgb.convert("P"))
    save("bilevel-g4.tif", rgb.convert("1"), compression="group4")


if __name__ == "__main__":
    main()
