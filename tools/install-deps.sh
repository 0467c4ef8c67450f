#!/usr/bin/env bash
# Installs what a make target needs on a Debian machine, when it is missing: `demo` (the
# simulator's programs and the service: a compiler, cmake, make and the service's two header
# libraries) or `check` (everything the tests use; the default).
set -euo pipefail
set_name=${1:-check}
apt_options=()
demo=(g++ cmake make libcli11-dev nlohmann-json3-dev libssl-dev)
case $set_name in
  # Recommends left out: the demo needs nothing they bring.
  demo) packages=("${demo[@]}") apt_options=(--no-install-recommends) ;;
  check)
    packages=("${demo[@]}" binutils libgtest-dev clang libclang-rt-dev clang-format
      # the package, installed-library and monitoring tests
      dpkg-dev lintian pkgconf file prometheus-node-exporter
      # the service tests' check of every JSON document against its schema
      python3-jsonschema
      # the record tests make their Ed25519 keys with it
      openssl
      # promtool, which checks the metrics file and the alert rules
      prometheus
      # the packages' maintainer scripts, run in the package test's scratch root
      init-system-helpers
      # the Ansible collection: ansible-galaxy, ansible-doc, ansible-test, ansible-playbook
      ansible-core)
    ;;
  *) echo "usage: $0 [demo|check]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]}; install them as root (apt-get install ${missing[*]})" >&2
  exit 1
fi
echo "installing ${missing[*]}"
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${apt_options[@]}" "${missing[@]}" >/dev/null
