set s 0
for {set i 1} {$i <= 3000} {incr i} {
    for {set j 1} {$j <= 1000} {incr j} {
        set s [expr {$s + $i * $j % 7}]
    }
}
puts $s
