#!/usr/bin/env python3
"""Writes a zip made of files of the installed system, for bench/expansion_bench.sh.

    make_system_payload.py OUT.zip [files, default 20000] [MiB, default 300]

Whole folders are taken from the shared data, libraries and documentation (real text, binaries,
images, already-compressed files) in an order fixed by a seed, until the number of files or the
size is reached, all under one folder "MyApp" (the name the bench's installer bundles install).
Entries keep their dates and modes and the folders have entries of their own, as zip tools write
them. Links, and files that cannot be read, are passed over.
"""
import os
import random
import sys
import zipfile

out = sys.argv[1]
max_files = int(sys.argv[2]) if len(sys.argv) > 2 else 20_000
max_bytes = (int(sys.argv[3]) if len(sys.argv) > 3 else 300) << 20
largest = 3 << 20  # one huge library would stand for too much of the payload

roots = ["/usr/share", "/usr/lib", "/usr/lib/x86_64-linux-gnu", "/usr/share/doc", "/usr/share/icons"]
groups = []
for root in roots:
    try:
        names = sorted(os.listdir(root))
    except OSError:
        continue
    for name in names:
        path = os.path.join(root, name)
        if os.path.isdir(path) and not os.path.islink(path) and path not in roots:
            groups.append(path)
random.Random(17).shuffle(groups)

files, folders, total, seen = [], [], 0, set()
for group in groups:
    if len(files) >= max_files or total >= max_bytes:
        break
    for folder, subfolders, names in os.walk(group):
        subfolders.sort()
        if folder in seen:
            subfolders.clear()
            continue
        seen.add(folder)
        folders.append(folder)
        for name in sorted(names):
            path = os.path.join(folder, name)
            try:
                if os.path.islink(path) or not os.path.isfile(path) or not os.access(path, os.R_OK):
                    continue
                size = os.path.getsize(path)
            except OSError:
                continue
            if size > largest or len(files) >= max_files or total + size > max_bytes + largest:
                continue
            files.append(path)
            total += size
        if len(files) >= max_files or total >= max_bytes:
            break

used = set()
for f in files:
    d = os.path.dirname(f)
    while d not in used and d != "/":
        used.add(d)
        d = os.path.dirname(d)

with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    for folder in sorted(used):
        z.write(folder, "MyApp" + folder + "/")
    for f in files:
        try:
            z.write(f, "MyApp" + f)
        except OSError:
            pass
    count = len(z.infolist())
print(f"system: {len(files)} files, {len(used)} folders, {total >> 20} MiB expanded, "
      f"{os.path.getsize(out) >> 20} MiB archive, {count} entries")
