# An independent reading of a saved picture: Debian's Pillow decodes the file named first and
# writes its pixels, row by row from the top, as red, green, blue bytes to the file named second.
# It prints the format, the mode and the size it found.
import sys

from PIL import Image

with Image.open(sys.argv[1]) as picture:
    print(picture.format, picture.mode, picture.width, picture.height)
    with open(sys.argv[2], "wb") as out:
        out.write(picture.convert("RGB").tobytes())
