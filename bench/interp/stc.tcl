array set p {count 0 sum 0}
for {set i 1} {$i <= 2000} {incr i} {
    for {set j 1} {$j <= 1000} {incr j} {
        set p(count) [expr {$p(count) + 1}]
        set p(sum) [expr {$p(sum) + $j}]
    }
}
puts $p(count)
puts $p(sum)
