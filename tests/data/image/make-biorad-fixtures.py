#!/usr/bin/python3
# Writes the BioRad fixtures of this folder with numpy, independently of the reader under test: a 76-byte
# little-endian header (nx, ny, npic at 0, 2, 4; byte format at 14; file identifier 12345 at 54), the voxels,
# then notes of 16 header bytes and 80 text bytes. Run from this folder: /usr/bin/python3 make-biorad-fixtures.py
import numpy as np

HEADER = np.dtype([('nx', '<u2'), ('ny', '<u2'), ('npic', '<i2'), ('pad0', 'V8'), ('byte_format', '<i2'),
                   ('pad1', 'V38'), ('file_id', '<u2'), ('pad2', 'V20')])
assert HEADER.itemsize == 76


def header(nx, ny, npic, byte_format, file_id=12345):
    h = np.zeros(1, dtype=HEADER)
    h['nx'], h['ny'], h['npic'], h['byte_format'], h['file_id'] = nx, ny, npic, byte_format, file_id
    return h.tobytes()


def note(text, terminated=True):
    body = text.encode('ascii')
    body = body + (b'\0' if terminated else b' ') * (80 - len(body))
    assert len(body) == 80
    return np.zeros(16, dtype=np.uint8).tobytes() + body


def write(name, *parts):
    with open(name, 'wb') as f:
        for part in parts:
            f.write(part)


# Voxel values v = index, x fastest, on a 3 x 2 x 2 grid.
ramp8 = np.arange(12, dtype=np.uint8)
ramp16 = (1000 + 300 * np.arange(12)).astype('<u2')

write('biorad-8bit-no-notes.pic', header(3, 2, 2, 1), ramp8.tobytes())
write('biorad-16bit-y-reversed.pic', header(3, 2, 2, 0), ramp16.tobytes(),
      note('AXIS_2 001 0.000000e+00 5.0e-01 microns'),
      note('AXIS_3 001 0.000000e+00 -2.5e-01 microns'),
      note('LENS_MAGNIFICATION 40'))

# Damaged files, named after what they break.
write('biorad-header-cut-short.pic', header(3, 2, 2, 1)[:40])
write('biorad-bad-identifier.pic', header(3, 2, 2, 1, file_id=12346), ramp8.tobytes())
write('biorad-npic-negative.pic', header(3, 2, -1, 1), ramp8.tobytes())
write('biorad-nx-zero.pic', header(0, 2, 2, 1), ramp8.tobytes())
write('biorad-huge-grid-on-tiny-file.pic', header(65535, 65535, 32767, 0), ramp16.tobytes())
write('biorad-data-cut-short.pic', header(3, 2, 2, 0), ramp16.tobytes()[:15])
write('biorad-note-without-nul.pic', header(3, 2, 2, 1), ramp8.tobytes(),
      note('AXIS_4 001 0.000000e+00 2.0e+00 microns', terminated=False))
write('biorad-note-cut-short.pic', header(3, 2, 2, 1), ramp8.tobytes(),
      note('AXIS_2 001 0.000000e+00 5.0e-01 microns'),
      note('AXIS_3 001 0.000000e+00 -3.0e+00 microns')[:60])
write('biorad-note-spacing-not-finite.pic', header(3, 2, 2, 1), ramp8.tobytes(),
      note('AXIS_2 001 0.000000e+00 nan microns'),
      note('AXIS_3 001 0.000000e+00 1e999 microns'))
