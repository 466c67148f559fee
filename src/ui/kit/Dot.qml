import QtQuick

// A filled circle `size` pixels across.
Rectangle {
    property real size: 8
    width: size
    height: size
    radius: size / 2
}
