#!/usr/bin/env bash
# Checks the built module file itself: exactly the exports GetInfo and
# CreateMachine under the module name "zu Klarvex.dll", imports from
# KERNEL32.dll and msvcrt.dll only, and no static constructors or destructors
# of our own.
#   check_dll.sh <objdump> <nm> <win32 build dir> [<module> [<symbols>]]
# The module is the build's "zu Klarvex.dll" unless named; a stripped module
# has its symbols in its separate debug file, given as <symbols>.
set -uo pipefail
objdump=$1 nm=$2 dir=$3
dll="${4:-$dir/zu Klarvex.dll}"
symbol_file="${5:-$dll}"
failures=0
pass() { echo "PASS  $*"; }
fail() { echo "FAIL  $*"; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }

headers=$("$objdump" -p "$dll") || { echo "FAIL  cannot read $dll"; exit 1; }

# --- Exports -------------------------------------------------------------------
echo "--- export table"
sed -n '/^The Export Tables/,/^PE File Base Relocations/p' <<<"$headers" | sed '/^PE File Base/d'
module_name=$(awk '/^The Export Tables/ {t = 1} t && /^Name[ \t]/ {sub(/^Name[ \t]+[0-9a-fA-F]+ /, ""); print; exit}' <<<"$headers")
exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/ {t = 1; next} t && /^[ \t]*\[/ {sub(/^[ \t]*\[ *[0-9]+\] /, ""); print; next} t {t = 0}' <<<"$headers" | sort | tr '\n' ' ')
check "export directory names the module \"$module_name\"" test "$module_name" = "zu Klarvex.dll"
check "exports are exactly: $exports" test "$exports" = "CreateMachine GetInfo "

# --- Imports -------------------------------------------------------------------
echo "--- import table"
sed -n '/^The Import Tables/,/^There is an export table/p' <<<"$headers" | sed '/^There is an export table/d'
imports=$(awk '/DLL Name:/ {print $3}' <<<"$headers" | sort | tr '\n' ' ')
check "imports come only from: $imports" test "$imports" = "KERNEL32.dll msvcrt.dll "

# --- Static constructors and destructors ---------------------------------------
# 1. Our own objects register none: no constructor or destructor sections
#    (GCC's .ctors/.dtors, .init_array/.fini_array, the CRT's .CRT$X* tables),
#    no _GLOBAL__sub_I/_D functions, no atexit registration of destructors.
ours=("$dir"/libklarvex_machine.a "$dir"/CMakeFiles/klarvex_dll.dir/boundary/*.obj)
echo "--- our objects: ${ours[*]#$dir/}"
sections=$("$objdump" -h "${ours[@]}" | awk '$1 ~ /^[0-9]+$/ {print $2}' | grep -E '^\.(ctors|dtors|init_array|fini_array|CRT\$X)' | sort -u | tr '\n' ' ')
check "our objects have no constructor/destructor sections${sections:+ (found: $sections)}" test -z "$sections"
symbols=$("$nm" "${ours[@]}" 2>/dev/null | grep -E '_GLOBAL__sub_[ID]_|_GLOBAL__I_|_GLOBAL__D_| U (_)?(atexit|_onexit|__cxa_atexit|___cxa_atexit)$' | sort -u | tr '\n' ' ')
check "our objects define no static initialisers and register no exit handlers${symbols:+ (found: $symbols)}" test -z "$symbols"

# 2. In the module, every entry of the constructor and destructor lists and of
#    the CRT's initialiser and TLS-callback tables is a function of the CRT, none
#    of ours. Entries are resolved through the module's symbol table.
nm_dll=$("$nm" "$symbol_file")
own_names=$("$nm" --defined-only "${ours[@]}" 2>/dev/null | awk 'NF == 3 && $2 ~ /[tT]/ && $3 !~ /^\./ {print $3}' | sort -u)
declare -A function_at symbol_at
while read -r value kind name; do
  [ -n "$name" ] && [[ $name != .* ]] || continue  # section symbols name no function
  symbol_at[$name]=$((16#$value))
  case $kind in t | T) function_at[$((16#$value))]=${function_at[$((16#$value))]:-$name} ;; esac
done <<<"$nm_dll"
resolve() { echo "${function_at[$1]:-}"; }  # address (decimal) -> function at that address
words_at() {  # start address, count -> little-endian 32-bit words, decimal
  local start=$1 count=$2
  "$objdump" -s --start-address=$start --stop-address=$((start + 4 * count)) "$dll" |
    awk '/^ [0-9a-f]+ / {for (i = 2; i <= 5 && i <= NF; ++i) if ($i ~ /^[0-9a-f]+$/ && length($i) == 8) print $i}' |
    while read -r w; do echo $((16#${w:6:2}${w:4:2}${w:2:2}${w:0:2})); done
}
symbol_address() { echo "${symbol_at[$1]:-}"; }
entries=()
for list in __CTOR_LIST__ __DTOR_LIST__; do
  start=$(symbol_address "$list")
  [ -n "$start" ] || { fail "module has no $list"; continue; }
  first=1
  for w in $(words_at "$start" 16); do
    if [ $first = 1 ]; then first=0; [ "$w" = 4294967295 ] || fail "$list does not start with -1"; continue; fi
    [ "$w" = 0 ] && break
    entries+=("$list:$w")
  done
done
crt=$(awk '$2 == ".CRT" {print $3, $4}' < <("$objdump" -h "$dll"))
if [ -n "$crt" ]; then
  read -r size vma <<<"$crt"
  for w in $(words_at $((16#$vma)) $((16#$size / 4))); do [ "$w" = 0 ] || entries+=(".CRT:$w"); done
fi
for entry in "${entries[@]}"; do
  table=${entry%%:*} address=${entry#*:}
  name=$(resolve "$address")
  printf -v hex '%08x' "$address"
  if [ -z "$name" ]; then
    fail "$table entry $hex resolves to no function"
  elif grep -qxF -- "$name" <<<"$own_names" || [[ $name == *_GLOBAL__sub_* ]]; then
    fail "$table entry $hex is our own $name"
  else
    pass "$table entry $hex is the CRT's $name"
  fi
done

echo "$failures failed"
[ "$failures" = 0 ]
