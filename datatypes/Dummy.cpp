namespace App::DataTypes { int Dummy() { return 0; } }
