proc add {a b} { return [expr {$a + $b}] }
set s 0
for {set i 1} {$i <= 2000} {incr i} {
    for {set j 1} {$j <= 1000} {incr j} {
        set s [add $s $j]
    }
}
puts $s
