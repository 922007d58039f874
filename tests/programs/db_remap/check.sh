#!/usr/bin/env bash
# The index holds all 500 records, read by another tool.
set -e
n=$(perl -MXBase::Index -e '$i = XBase::Index->new("r.ntx", type => "C") or die XBase::Index->errstr;
  $i->prepare_select; $n = 0; while (($k, $r) = $i->fetch) { $n++ } print "$n\n"')
[ "$n" = 500 ] || { echo "index holds $n"; exit 1; }
