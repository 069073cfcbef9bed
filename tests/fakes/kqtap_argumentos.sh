# The command line of the capture tool, for its stand-ins (sourced): sets
# `flujo` to the descriptor of `--fd <n>` or `salida` to the track's file;
# the options (--desde, --tasa, --tras) are taken and not used.
while [ $# -gt 0 ]; do
  case "$1" in
    --desde|--tasa|--tras) shift 2 ;;
    --fd) flujo="$2"; shift 2 ;;
    *) salida="$1"; shift ;;
  esac
done
