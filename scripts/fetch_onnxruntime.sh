#!/usr/bin/env bash
# Brings ONNX Runtime into .deps/onnxruntime: the 1.24.3 runtime library from its npm
# package and the C/C++ API headers from Debian 13's libonnxruntime-dev (1.21, a subset
# of the 1.24 API). Both downloads are pinned by SHA-256. The machine's apt sources are
# not touched: a private sources list reuses their mirror address and keyring.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dest="$here/.deps/onnxruntime"

ORT_NPM="onnxruntime-node@1.24.3"
ORT_NPM_SHA256="aa1bb5fa261ea68de05dd53efbba210cd7adf2d2850f4c3a201054c74cc78040"
ORT_DEV_VERSION="1.21.0+dfsg-1"
ORT_DEV_SHA256="14f7d959d5deacbcf1504830d4189f91fc67382b399ed9ae9d3aa9c4050ced08"
stamp="$dest/.stamp"
want="$ORT_NPM_SHA256 $ORT_DEV_SHA256"

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

. "$here/scripts/sha256_check.sh"

# The runtime library, without running any install script.
(cd "$work" && npm pack "$ORT_NPM" --ignore-scripts --silent >/dev/null)
tgz="$(ls "$work"/onnxruntime-node-*.tgz)"
check "$tgz" "$ORT_NPM_SHA256"

. "$(dirname "${BASH_SOURCE[0]}")/debian_mirror.sh"

apt_dir="$work/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
echo "deb [signed-by=$keyring] $mirror trixie main" > "$apt_dir/sources.list"
apt_opts=(-q -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=/nonexistent"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "APT::Sandbox::User=root")
apt-get "${apt_opts[@]}" update >/dev/null
(cd "$work" && apt-get "${apt_opts[@]}" download "libonnxruntime-dev=$ORT_DEV_VERSION" >/dev/null)
deb="$(ls "$work"/libonnxruntime-dev_*.deb)"
check "$deb" "$ORT_DEV_SHA256"

rm -rf "$dest"
mkdir -p "$dest/lib" "$dest/include"
tar -xzf "$tgz" -C "$work" package/bin/napi-v6/linux/x64/libonnxruntime.so.1
cp "$work/package/bin/napi-v6/linux/x64/libonnxruntime.so.1" "$dest/lib/"
ln -sf libonnxruntime.so.1 "$dest/lib/libonnxruntime.so"
dpkg-deb -x "$deb" "$work/dev"
cp -r "$work/dev/usr/include/onnxruntime/." "$dest/include/"
echo "$want" > "$stamp"
echo "fetch_onnxruntime: ONNX Runtime ready in $dest"
