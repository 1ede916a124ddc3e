#!/usr/bin/env bash
# Builds the speed peer of bench/md_ratio.sh: GROMACS 2022.5 from Debian 12's
# source package, for the CPU only, in mixed precision with thread-MPI and
# OpenMP, for the widest SIMD this processor has, installed under PREFIX
# (PREFIX/bin/gmx). Nothing of ORVA's build or tests needs it.
#
#   bench/build_gromacs.sh PREFIX
#
# Needs root for apt-get (the build tools, FFTW, and the source package; the
# deb-src line for bookworm is added when the system has none). The SIMD is
# AVX_512 when the processor has avx512f, else AVX2_256 with avx2, else
# GROMACS's own choice; GMX_SIMD=... chooses another. GROMACS's own choice
# can be AVX2_256 on processors with one AVX-512 unit per core, where AVX_512
# measured faster for these droplets, hence the explicit choice. JOBS sets
# the parallel make (default: every processor). Prints the installed
# program's SIMD line last; a PREFIX that already holds gmx is only reported.
set -euo pipefail
if [ $# -ne 1 ]; then
    sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'
    exit 2
fi
mkdir -p "$1"
prefix=$(cd "$1" && pwd)
simd_line() { "$prefix/bin/gmx" --version 2> /dev/null | grep 'SIMD instructions'; }
if [ -x "$prefix/bin/gmx" ]; then
    simd_line
    exit 0
fi
[ "$(id -u)" -eq 0 ] || { echo "build_gromacs.sh: run it as root (it installs with apt-get)" >&2; exit 1; }
version=2022.5
work=$prefix.build
mkdir -p "$work"

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends cmake g++ make libfftw3-dev pkg-config dpkg-dev > /dev/null
if ! ls "$work"/gromacs_"$version"*.orig.tar.gz > /dev/null 2>&1; then
    if ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        cat > /etc/apt/sources.list.d/orva-gromacs-src.sources << 'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
        apt-get update -qq
    fi
    offered=$(apt-cache showsrc gromacs | awk '/^Version:/ {print $2; exit}')
    case $offered in
    "$version"*) ;;
    *) echo "build_gromacs.sh: the source package is GROMACS $offered, not $version" >&2; exit 1 ;;
    esac
    (cd "$work" && apt-get source --download-only "gromacs=$offered" > /dev/null)
fi
tarball=$(ls "$work"/gromacs_"$version"*.orig.tar.gz | head -n 1)

simd=${GMX_SIMD:-}
if [ -z "$simd" ]; then
    if grep -qw avx512f /proc/cpuinfo; then
        simd=AVX_512
    elif grep -qw avx2 /proc/cpuinfo; then
        simd=AVX2_256
    else
        simd=AUTO
    fi
fi

rm -rf "$work/src" "$work/obj"
mkdir -p "$work/src" "$work/obj"
tar -xzf "$tarball" -C "$work/src"
source_dir=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d | head -n 1)
cd "$work/obj"
# Debian's Open MPI runtime has no headers, and GROMACS's configuration looks
# for MPI even without GMX_MPI: keep it from finding MPI at all.
if ! cmake "$source_dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DGMX_SIMD="$simd" \
    -DGMX_DOUBLE=OFF -DGMX_GPU=OFF -DGMX_MPI=OFF -DGMX_THREAD_MPI=ON -DGMX_OPENMP=ON \
    -DGMX_BUILD_OWN_FFTW=OFF -DGMX_FFT_LIBRARY=fftw3 -DGMX_EXTERNAL_BLAS=OFF -DGMX_EXTERNAL_LAPACK=OFF \
    -DBUILD_TESTING=OFF -DGMX_INSTALL_LEGACY_API=OFF -DGMXAPI=OFF -DGMX_INSTALL_NBLIB_API=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_MPI=ON > configure.log 2>&1; then
    tail -n 30 configure.log
    exit 1
fi
make -j"${JOBS:-$(nproc)}" > make.log 2>&1 || { tail -n 30 make.log; exit 1; }
make install > install.log 2>&1 || { tail -n 30 install.log; exit 1; }
simd_line
