#!/usr/bin/env bash
# Links the program's real objects and linker script against assets that each
# break one layout rule, and expects the link to fail naming that rule.
#   layout_rules.sh ASSET_DIR LINKER_SCRIPT ASSETS_S OBJECT...
set -u
asset_dir=$1 script=$2 assets_s=$3
shift 3
objects=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
# case name | file to change | new size in bytes ('' = unchanged) | extra object | expected message
cases=(
  "chunk 0 one byte long|chunk0.bin|61441||picture_palette must lie at F000h"
  "chunk 0 one byte short|chunk0.bin|61439||picture_palette must lie at F000h"
  "palette one byte long|palette.bin|769||must fill F30h paragraphs"
  "chunk 2 one byte long|chunk2.bin|61441||F00h paragraphs apart"
  "chunk 4 one byte short|chunk4.bin|61439||picture_chunk 4 must be 61,440 bytes"
  "credits one byte long|credits.bin|4001||credits_screen must be 4,000 bytes"
  "song one byte beyond 64 KB|song.cmf|song_too_long||must not exceed 65,536"
  "code segment over 64 KB|||big_bss|fit one 64 KB segment"
)

for entry in "${cases[@]}"; do
  IFS='|' read -r name file size extra expected <<<"$entry"
  dir="$work/case"
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$asset_dir"/chunk?.bin "$asset_dir"/palette.bin "$asset_dir"/credits.bin \
     "$asset_dir"/song.cmf "$asset_dir"/fmdriver.bin "$dir"/
  # The song starts at the driver image's size modulo 16 in its segment.
  [ "$size" = song_too_long ] && size=$((65536 - $(stat -c %s "$asset_dir/fmdriver.bin") % 16 + 1))
  [ -n "$file" ] && truncate -s "$size" "$dir/$file"
  extra_objs=()
  if [ "$extra" = big_bss ]; then
    printf '\t.bss\n\t.space 0x10000\n' > "$dir/big.S"
    as --32 "$dir/big.S" -o "$dir/big.o"
    extra_objs=("$dir/big.o")
  fi
  g++ -m16 -march=i386 -ffreestanding -nostdlib "-Wa,-I,$dir" -c "$assets_s" -o "$dir/assets.o" || {
    echo "FAIL $name: assets did not assemble"; failures=$((failures + 1)); continue; }
  if ld -m elf_i386 -z noexecstack --no-warn-rwx-segments -T "$script" "${objects[@]}" \
       "${extra_objs[@]}" "$dir/assets.o" -o "$dir/out.elf" 2>"$dir/ld.err"; then
    echo "FAIL $name: the link succeeded"
    failures=$((failures + 1))
  elif ! grep -q "layout: .*$expected" "$dir/ld.err"; then
    echo "FAIL $name: expected '$expected', got: $(head -n 3 "$dir/ld.err")"
    failures=$((failures + 1))
  else
    echo "ok   $name: $(grep -o 'layout: .*' "$dir/ld.err" | head -n 1)"
  fi
done

# The unmodified assets must link: the cases above fail for their own reason.
cp "$asset_dir"/*.bin "$asset_dir"/song.cmf "$work"/ 2>/dev/null
g++ -m16 -march=i386 -ffreestanding -nostdlib "-Wa,-I,$asset_dir" -c "$assets_s" -o "$work/assets.o" &&
  ld -m elf_i386 -z noexecstack --no-warn-rwx-segments -T "$script" "${objects[@]}" "$work/assets.o" \
     -o "$work/good.elf" || { echo "FAIL the real assets do not link"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] && echo "all layout rules enforced"
exit "$failures"
