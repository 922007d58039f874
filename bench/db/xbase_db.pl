# The same four jobs with Perl XBase (libdbd-xbase-perl) on a dBASE III table.
# XBase writes no NTX index: the append and update jobs keep none, and the seek
# and skip jobs read the NTX index Quen wrote for the same records (bench.ntx).
#   perl xbase_db.pl append|seek|skip|update [N]
use strict;
use warnings;
use XBase;
use XBase::Index;

my ($phase, $N) = @ARGV;
$N ||= 100000;
if ($phase eq "append") {
  unlink "bench.dbf";
  my $t = XBase->create(name => "bench.dbf", field_names => [qw(ID NAME QTY PRICE DAY)],
    field_types => [qw(C C N N D)], field_lengths => [9, 20, 8, 10, 8], field_decimals => [0, 0, 0, 2, 0])
    or die XBase->errstr;
  for my $i (1 .. $N) {
    my $k = $i * 7919 % $N;
    $t->set_record($i - 1, "K" . (10000000 + $k), "Name $i", $i, $k / 100, "20010630") or die $t->errstr;
  }
  printf "appended %d\n", $t->last_record + 1;
  $t->close;
} else {
  my $t = XBase->new("bench.dbf") or die XBase->errstr;
  if ($phase eq "seek") {
    my $x = XBase::Index->new("bench.ntx", type => "C") or die XBase::Index->errstr;
    my ($found, $total) = (0, 0);
    for my $i (1 .. $N) {
      my $key = "K" . (10000000 + $i * 7927 % $N);
      $x->prepare_select_eq($key);
      my ($k, $r) = $x->fetch;
      next unless defined $k && $k eq $key;
      my @row = $t->get_record($r - 1, "QTY");
      $found++;
      $total += $row[1] % 1000;
    }
    printf "found %d sum %d\n", $found, $total;
  } elsif ($phase eq "skip") {
    my $x = XBase::Index->new("bench.ntx", type => "C") or die XBase::Index->errstr;
    $x->prepare_select;
    my ($count, $total, $last) = (0, 0, "");
    while (my ($k, $r) = $x->fetch) {
      my @row = $t->get_record($r - 1, "ID", "QTY");
      $count++;
      $total += $row[2] % 1000;
      $last = $row[1];
    }
    printf "walked %d sum %d last %s\n", $count, $total, $last;
  } elsif ($phase eq "update") {
    my $n = 0;
    for my $i (0 .. $t->last_record) {
      my @row = $t->get_record($i, "QTY");
      $t->update_record_hash($i, QTY => $row[1] + 1) or die $t->errstr;
      $n++;
    }
    print "updated $n\n";
  }
  $t->close;
}
