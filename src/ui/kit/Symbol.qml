import QtQuick
import Kh.Kit

// A bundled symbol drawn in one colour, `size` pixels square.
Image {
    id: symbol
    property string name
    property color tint: Theme.secondary
    property real size: 13

    width: size
    height: size
    // The provider draws it at the size in device pixels given after "@".
    source: name.length > 0
            ? "image://symbol/" + name + "?" + tint.toString() + "@" + Math.ceil(size * Screen.devicePixelRatio)
            : ""
    fillMode: Image.PreserveAspectFit
    smooth: true
}
