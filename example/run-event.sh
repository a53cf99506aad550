#!/bin/sh
# A whole event on this example installation. Node 2 runs in this terminal; the
# controller (node 1) runs in the background with its screens going to log
# files: /DOWN:2 three seconds in, /UP:2 eight seconds after node 2 answered.
# The flag file is NET/zelto.txt, as PCBOARD.DAT names NET\USERNET.DAT.
cd "$(dirname "$0")" || exit 1
program=../build/eventsync
(
  sleep 3
  "$program" /DOWN:2 </dev/null >controller-down.log
  sleep 8
  "$program" /UP:2 </dev/null >controller-up.log
) &
"$program" /NODE:2
wait
echo "Controller's screens: example/controller-down.log, example/controller-up.log"
